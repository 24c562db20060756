#include "platform/host/fonts_folder.h"

namespace dovrik::platform::host {

std::optional<std::filesystem::path> XdgFontsFolder::user_fonts() const {
  if (!local_) return std::nullopt;
  return *local_ / "fonts";
}

void XdgFontsFolder::fonts_changed(const std::filesystem::path& folder, const std::filesystem::path&) {
  if (!programs_) return;
  ProgramRun run;
  run.program = fc_cache_;
  // Not forced: fontconfig tells a changed folder by its time to the nanosecond, and a forced run rewrites
  // every cache of the folder and then waits two seconds.
  run.arguments = {folder.string()};
  auto child = programs_->start(run);
  if (!child) return;
  (void)(*child)->wait_end();
  (*child)->reap();
}

}  // namespace dovrik::platform::host
