#pragma once
// The one road from an act's path text to a file on this computer, and the small guards beside it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/acts/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::acts {

// A path from the member's home ("~/Documents/a.txt") or a full path, resolved to the canonical path
// of its deepest existing item followed by the names below it that do not exist yet. Refuses paths
// outside `folders` (the granted folders as the settings hold them), under ~/AppData, hidden paths,
// paths inside a ZIP archive, and, with `must_exist`, missing items.
std::expected<std::filesystem::path, StatusText> resolve_member_path(const Computer& computer,
                                                                      const std::vector<std::string>& folders,
                                                                      std::string_view text, bool must_exist);

// Whether the path is the home folder or one of the granted folders itself (not inside one).
bool is_in_granted_folders(const Computer& computer, const std::vector<std::string>& folders,
                           const std::filesystem::path& path);

// Whether the path lies under `home`/AppData; `home` is given in the same form as the path.
bool is_under_appdata(const std::filesystem::path& home, const std::filesystem::path& path);

// The final name's extension, lower-cased, without the dot; empty for ".profile", "README" and "name.".
std::string file_kind(std::string_view path);

// A refusal of the guards that the member's commands share: a sentence and the word "guarded" or "failed".
struct GuardRefusal {
  std::string sentence;
  std::string word;
  bool operator==(const GuardRefusal&) const = default;
};

// Nothing when the file may be opened in its app.
std::optional<GuardRefusal> open_guard(const Computer& computer, const std::filesystem::path& path);

// The trimmed name when it may name a new file or folder.
std::expected<std::string, GuardRefusal> check_file_name(std::string_view name);

}  // namespace dovrik::computer::acts
