#pragma once
// The member's own fonts folder and the system's, and telling the running programs that fonts changed.
#include <filesystem>
#include <optional>

namespace dovrik::platform {

class FontsFolder {
 public:
  virtual ~FontsFolder() = default;
  // Where the member's own fonts lie; none when the system cannot say.
  virtual std::optional<std::filesystem::path> user_fonts() const = 0;
  // Where the fonts of every user lie, which the program never changes.
  virtual std::filesystem::path system_fonts() const = 0;
  // The font at `path` was added to or taken out of `folder`: the system's font lists are brought up to
  // date. Failures are not reported; an act never fails on them.
  virtual void fonts_changed(const std::filesystem::path& folder, const std::filesystem::path& path) = 0;
};

}  // namespace dovrik::platform
