#pragma once
// The agent's trash and restore: ComputerTrash moves an item to the Recycle Bin and notes where it went;
// ComputerRestore puts back only what was noted, only to the place it left.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
struct Services;
}

namespace dovrik::computer::files_for_good {

using road::Json;
using road::Refusal;

inline constexpr std::string_view kBinName = "Recycle Bin";

// The computer's own folders directly in the home folder, which never go (letter case counts).
inline constexpr std::array<std::string_view, 9> kOwnFolderNames = {
    "Music", "Movies", "Public", "Desktop", "Library", "Pictures", "Documents", "Downloads", "Applications"};

// The canonical full path of the item when it may be trashed or erased, or why not.
std::expected<std::filesystem::path, Refusal> refusal_for_path(const Computer& computer,
                                                               const std::vector<std::string>& folders,
                                                               std::string_view text);

// The body of ComputerTrash.
std::expected<Json, Refusal> trash_item(Computer& computer, const Services& services,
                                        const std::vector<std::string>& folders, std::string_view text);

// Whether the bin's own record of `item` names another former place than the pair's shown form: a name in the
// bin is given again once its item has left. Without a record, nothing is known.
bool came_from_elsewhere(const Computer& computer, const std::filesystem::path& item, std::string_view shown);

// The body of ComputerRestore without a `part`.
std::expected<Json, Refusal> restore_item(Computer& computer, const Services& services, std::string_view text);

}  // namespace dovrik::computer::files_for_good
