/*
 * Sets up sharing at start and passes later "--share" starts on to the hand-off code. The order in
 * prepare_share_folder matters: the folders are made and resolved, the ShareFolder is registered
 * as app state, and only then are the Send To entry laid and the task spawned.
 * hand_off_shared_files finds that state again, and a null state means nothing is copied.
 */
#include "computer/share/share.h"

#include <system_error>

#include "base/runtime.h"
#include "computer/files/replace_file.h"
#include "computer/share/hand_off.h"
#include "computer/share/share_task.h"
#include "platform/send_to_entry.h"

namespace dovrik::computer::share {

namespace fs = std::filesystem;

void prepare_share_folder(const shell::App& app, const std::shared_ptr<Computer>& computer) {
  fs::path folder = computer->settings_file().parent_path() / "share";
  for (const auto& made : {folder, folder / "in", folder / "out"}) {
    std::error_code ec;
    fs::create_directories(made, ec);
    if (ec) return;
  }
  // Hand-offs are written through descriptors that refuse links on the way, so the folder is kept resolved.
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return;
  auto share = std::make_shared<ShareFolder>(resolved, computer->clock());
  if (!app.manage(share)) return;
  lay_send_to_shortcut(share->path, computer->platform());
  std::string version = app.context().version.text();
  // The captured shared pointers keep the folder state and the computer alive for as long as the
  // task runs.
  app.runtime().spawn([version, share, computer](std::stop_token stop) {
    run_share_task(version, share, computer, std::move(stop));
  });
}

void lay_send_to_shortcut(const fs::path& share_folder, const platform::Platform& platform) {
  const fs::path flag = share_folder / "sendto-laid";
  std::error_code error;
  // Anything of that name counts; so does a flag that cannot be looked at, rather than laying it at every start.
  if (fs::symlink_status(flag, error).type() != fs::file_type::not_found) return;
  if (!platform.send_to || !platform.programs) return;
  auto folder = platform.send_to->entry_folder();
  if (!folder) return;
  auto program = platform.programs->own_executable();
  if (!program) return;
  // Written by the worker and read only after the block, whose end waits for the worker.
  bool laid = false;
  try {
    base::OwnThread worker("dovrik-send-to", [&] {
      // The outer handler runs on the calling thread and cannot catch what the worker throws, so a
      // failure is caught here and counts as not laid.
      try {
        laid = platform.send_to->lay_entry(*program, *folder).has_value();
      } catch (...) {
        laid = false;
      }
    });
  } catch (const std::system_error&) {
    return;
  }
  if (laid && platform.writes) (void)files::replace_file(*platform.writes, flag, "");
}

bool hand_off_shared_files(const shell::App& app, const std::vector<std::string>& args,
                           const fs::path& working_folder) {
  auto share = app.state<ShareFolder>();
  return hand_off_shared_files(share.get(), *app.platform().writes, args, working_folder);
}

}  // namespace dovrik::computer::share
