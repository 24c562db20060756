#pragma once
// What a workspace folder knows of the workspace's files: the server's listing items and the place file
// kept between runs (places/<workspace id>.json in the data folder).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/file_writes.h"

namespace dovrik::computer::finder {

// One item of the server's listing of a workspace's files.
struct Listed {
  std::optional<std::string> id;
  std::string path;  // the workspace path, "/" between its parts
  bool folder = false;
  std::optional<std::string> bytes;  // the server's text for the file's content, compared whole
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified;
  bool home = false;
  bool operator==(const Listed&) const = default;
};

// What a place knows of one item its folder holds; the workspace path is the key.
struct Known {
  std::optional<std::string> id;
  bool folder = false;
  std::optional<std::string> bytes;
  std::uint64_t size = 0;
  std::optional<std::string> modified;
  bool home = false;
  bool stale = false;
  bool operator==(const Known&) const = default;
};

// Size and last-write time of a thing the server refused, as they stood when it refused ([0, 0] for a folder).
using LeftPair = std::array<std::uint64_t, 2>;

// std::string orders by bytes, which is the order the file is written in.
struct PlaceFile {
  std::optional<std::string> tag;
  std::map<std::string, Known> items;
  std::map<std::string, LeftPair> left;
  bool operator==(const PlaceFile&) const = default;
};

std::expected<Listed, base::JsonError> read_listed(const base::Json& value);
// Fails as a whole when one element fails.
std::expected<std::vector<Listed>, base::JsonError> read_listed_list(const base::Json& value);
Known known_from_listed(const Listed& listed);

// The strict reading of the place file's text.
std::expected<PlaceFile, base::JsonError> read_place_file(std::string_view text);
// Compact, in the fixed key order, items and left in byte order of their paths.
std::string write_place_file(const PlaceFile& file);

// The data folder's places/<workspace id>.json; none for an id that is no plain file name.
std::optional<std::filesystem::path> place_file_path(const std::filesystem::path& data_folder,
                                                     std::string_view workspace_id);
// A missing or unreadable file gives an empty PlaceFile.
PlaceFile load_place_file(const std::filesystem::path& path);
// Makes the folder and replaces the file whole; false when either fails.
bool save_place_file(platform::FileWrites& writes, const std::filesystem::path& path, const PlaceFile& file);

}  // namespace dovrik::computer::finder
