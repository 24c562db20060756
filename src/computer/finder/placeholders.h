#pragma once
// Placeholders in a place's folder: made for a listed file, marked in sync with the server copy (and given up
// to it), and the local path of a workspace path.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer/finder/place_file.h"
#include "platform/cloud_files.h"

namespace dovrik::computer::finder {

// Every time read from `modified` (date "T" clock zone, no zone meaning UTC); all 0 when it cannot be read.
platform::PlaceholderTimes placeholder_times(const Known& known);
// The folder joined with each "/"-separated part; callers give only paths of plain names.
std::filesystem::path place_item_path(const std::filesystem::path& folder, std::string_view workspace_path);

// Placeholders without data, in sync, named by their items' ids, for files of the folder `folder` (by name) that
// are not there yet: nothing that is there is replaced. Whether each was made, in their order.
std::vector<bool> create_placeholders(platform::CloudFiles& cloud, const std::filesystem::path& folder,
                                      std::span<const std::pair<std::string, Known>> files);
// Marks an item in sync, making a plain file a placeholder first; `dehydrate` also gives its data up to the
// server copy that `known` describes.
bool mark_placeholder(platform::CloudFiles& cloud, const std::filesystem::path& path, const Known& known,
                      bool dehydrate);
// A placeholder without its data on the disk.
inline bool holds_no_data(const platform::PlaceholderState& state) { return state.placeholder && !state.has_data(); }

}  // namespace dovrik::computer::finder
