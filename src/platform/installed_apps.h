#pragma once
// Programs installed on this computer, what the member calls them, and which one opens a kind of file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dovrik::platform {

// What a program file shows when it is started.
enum class ProgramKind { windowed, command_line, unreadable };

class InstalledApps {
 public:
  virtual ~InstalledApps() = default;
  // The program that goes by a name as the agent wrote it, or none.
  virtual std::optional<std::filesystem::path> find_installed_app(std::string_view name) const = 0;
  // The display name of a program (possibly empty).
  virtual std::string app_name_for_path(const std::filesystem::path& program) const = 0;
  // The program that files of this file name's extension open in, or none.
  virtual std::optional<std::filesystem::path> app_for_extension(const std::filesystem::path& file) const = 0;
  virtual ProgramKind program_kind(const std::filesystem::path& program) const = 0;
  // Whether opening a file of this kind (lower case, no dot) runs or installs something on this system.
  virtual bool runs_when_opened(std::string_view kind) const = 0;
  // Whether the program is only a shortcut to another one.
  virtual bool is_shortcut(const std::filesystem::path& program) const = 0;
};

}  // namespace dovrik::platform
