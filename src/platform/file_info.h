#pragma once
// What the file system tells of one item, and the canonical form of a path.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace dovrik::platform {

enum class ItemType { file, folder, other };

struct FileInfo {
  ItemType type = ItemType::other;
  bool link = false;    // the item itself is a link (only when links are not followed)
  bool hidden = false;  // the system's own hidden mark
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  std::optional<std::chrono::system_clock::time_point> accessed;

  bool is_file() const { return type == ItemType::file; }
  bool is_folder() const { return type == ItemType::folder; }
};

class FileInformation {
 public:
  virtual ~FileInformation() = default;
  // Nothing when the item does not exist or cannot be read.
  virtual std::optional<FileInfo> info(const std::filesystem::path& path, bool follow_links) const = 0;
  // The final path of an existing item: full, links followed, "." and ".." resolved, stored letter case.
  virtual std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) const = 0;
};

}  // namespace dovrik::platform
