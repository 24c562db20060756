#pragma once
// The apps offered to open a file, and the small naming rules around them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dovrik::platform {
class InstalledApps;
}

namespace dovrik::computer::office {

struct Opener {
  std::filesystem::path path;
  std::vector<std::string> roles;
};

// The last component without its last extension; trailing separators are dropped first.
std::string file_stem_text(const std::filesystem::path& path);
bool has_editor_role(const std::vector<std::string>& roles);
// Whether the program opens the kind only by turning it into its own.
bool app_imports_file(const std::filesystem::path& program, std::string_view kind);
// The program that opens files of the kind, as one opener with the role "Editor", or none.
std::vector<Opener> app_for_kind(const platform::InstalledApps& apps, std::string_view kind);
base::Json opener_entry(const Opener& opener, std::string_view kind);
base::Json collect_openers(const std::vector<Opener>& openers, std::string_view kind);
// The body of computer_openers: only the path's kind counts.
base::Json openers_for_file(const platform::InstalledApps& apps, std::string_view path);

}  // namespace dovrik::computer::office
