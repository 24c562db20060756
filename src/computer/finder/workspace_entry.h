#pragma once
// Where a workspace entry lies on this computer: the server says which workspace and path it is, the
// workspace's folder holds it, and a missing file is waited for a moment after the place is woken.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "base/runtime.h"
#include "computer/config.h"

namespace dovrik::computer::finder {

struct FinderState;

inline constexpr std::chrono::seconds kEntryTimeout{120};
inline constexpr std::chrono::seconds kEntryArrivalWait{8};
inline constexpr std::chrono::milliseconds kEntryLookAgain{400};

// The local file of an entry path inside the workspace's folder, or none when it may not be opened there.
using EntryJoiner =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder, std::string_view entry)>;

// Asks GET /api/executor/entry where `path` of `workspace` is and gives its local file once it is there, or
// why not under the word "failed", "shown", "place_explorer" or "guarded".
std::expected<std::filesystem::path, base::Refusal> locate_workspace_entry(
    base::Runtime& runtime, const Pairing& pairing, std::string_view workspace, std::string_view path,
    FinderState& state, const EntryJoiner& joiner, std::stop_token stop = {});

}  // namespace dovrik::computer::finder
