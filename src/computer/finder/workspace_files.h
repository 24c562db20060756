#pragma once
// Which workspace files may be opened from a place's folder on this computer.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/refusal.h"
#include "base/runtime.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::finder {

struct FinderState;

// A path of plain names whose kind opens nothing risky, is no Keynote, Pages or Numbers package, and whose name
// does not begin with "_".
bool may_open_workspace_file(std::string_view entry);
// The local file of the entry in the place's folder, only when it may be opened.
std::optional<std::filesystem::path> local_workspace_file(const std::filesystem::path& folder, std::string_view entry);

// The entry located with the member's pairing: any entry with `in_folder`, else a file that may be opened.
std::expected<std::filesystem::path, base::Refusal> locate_workspace_file(base::Runtime& runtime,
                                                                          const Computer& computer, FinderState& state,
                                                                          std::string_view workspace,
                                                                          std::string_view entry, bool in_folder,
                                                                          std::stop_token stop = {});

}  // namespace dovrik::computer::finder
