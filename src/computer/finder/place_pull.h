#pragma once
// The pull step of a place: the server's listing brought into its folder as placeholders, files the server
// moved or changed following it, and what the workspace no longer has removed, never a local change.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "computer/finder/place_file.h"
#include "computer/finder/places.h"

namespace dovrik::computer::finder {

// Whole local paths must stay shorter than this, counted in characters.
inline constexpr std::size_t kLongestLocalPath = 260;

struct KeptListing {
  std::map<std::string, Listed> items;  // by path, trailing "/" taken off
  std::uint64_t left_out = 0;           // what the folder cannot hold
};
// Leaves out unusable names, paths too long beside a folder path of `base_length` characters, names that
// differ from a kept one only in letter case, and everything inside a left-out folder.
KeptListing keep_listing(std::vector<Listed> listed, std::size_t base_length);
std::vector<std::pair<std::string, Known>> gone_items(const std::map<std::string, Known>& items,
                                                      const std::map<std::string, Listed>& kept);

// One pull; a failure text for the log, or success.
std::expected<void, base::Refusal> pull_place(Places& places, Place& place);

}  // namespace dovrik::computer::finder
