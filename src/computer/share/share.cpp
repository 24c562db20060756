#include "computer/share/share.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"

namespace dovrik::computer::share {

void prepare_share_folder(const shell::App& app, const std::shared_ptr<Computer>& computer) {
  std::filesystem::path folder = computer->settings_file().parent_path() / "share";
  for (const auto& made : {folder, folder / "in", folder / "out"}) {
    std::error_code ec;
    std::filesystem::create_directories(made, ec);
    if (ec) return;
  }
  app.manage(std::make_shared<ShareFolder>(ShareFolder{folder}));
}

bool hand_off_shared_files(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--share") == args.end()) return false;
  base::log_line("dovrik", "Nothing was shared: sharing files is not reached on this computer yet.");
  return true;
}

}  // namespace dovrik::computer::share
