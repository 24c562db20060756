#pragma once
// The push step of a place: what the member did in its folder sent to the workspace. Moves are inferred from
// the ids the placeholders carry; new folders are made; new and changed files uploaded; things deleted sent to
// the workspace's Trash, unless too many went at once; refusals kept in `left` until the thing changes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "computer/finder/place_items.h"
#include "computer/finder/places.h"
#include "platform/cloud_files.h"

namespace dovrik::computer::finder {

// More things gone at once than this are held back: a whole folder emptied by mistake stays on the server.
inline constexpr std::size_t kMostGoneAtOnce = 25;
inline constexpr int kNameTries = 9;
// Uploads on their way at once, and the bytes they may hold in memory together (one larger file goes alone).
inline constexpr std::size_t kUploadsAtOnce = 4;
inline constexpr std::uint64_t kUploadBytesAtOnce = 64u << 20;

struct LocalEntry {
  std::uint64_t modified = 0;  // 100 ns ticks since 1601-01-01 UTC
  std::uint64_t size = 0;
  platform::PlaceholderState state;
  bool is_dir = false;  // links to folders count as files
  bool skip = false;    // ignored name, or hidden
};
using Snapshot = std::map<std::string, LocalEntry>;

// Every entry below the folder by workspace path; ignored and hidden folders are not entered.
std::expected<Snapshot, base::Refusal> walk_place(platform::CloudFiles& cloud, const PlaceItems& disk,
                                                  const std::filesystem::path& folder);
// The `n`th name tried for `path` when the name is taken: "Reports/q1 2.xlsx", "notes 2", ".env 2".
std::string numbered_name(std::string_view path, int n);
// 100 ns ticks since 1601-01-01 UTC.
std::uint64_t file_time(std::chrono::system_clock::time_point at);

// One push: true when something was held back for another cycle at once, or the failure text.
std::expected<bool, base::Refusal> push_place(Places& places, Place& place);

}  // namespace dovrik::computer::finder
