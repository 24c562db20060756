#pragma once
#include <memory>

#include "platform/fonts_folder.h"
#include "platform/programs.h"

namespace dovrik::platform::host {

// The member's fonts in `$XDG_DATA_HOME/fonts`, where fontconfig looks; a change refreshes fontconfig's
// cache of that folder with fc-cache, so the desktop's programs list the font at their next start.
class XdgFontsFolder final : public FontsFolder {
 public:
  XdgFontsFolder(std::optional<std::filesystem::path> local_app_data, std::shared_ptr<const Programs> programs,
                 std::filesystem::path fc_cache = "/usr/bin/fc-cache")
      : local_(std::move(local_app_data)), programs_(std::move(programs)), fc_cache_(std::move(fc_cache)) {}

  std::optional<std::filesystem::path> user_fonts() const override;
  std::filesystem::path system_fonts() const override { return "/usr/share/fonts"; }
  void fonts_changed(const std::filesystem::path& folder, const std::filesystem::path& path) override;

 private:
  std::optional<std::filesystem::path> local_;
  std::shared_ptr<const Programs> programs_;
  std::filesystem::path fc_cache_;
};

}  // namespace dovrik::platform::host
