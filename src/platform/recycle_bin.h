#pragma once
// The Recycle Bin: items moved in so that the member can take them back out, and the records that say
// where each came from.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_writes.h"

namespace dovrik::platform {

// One record of the bin: the path of its record file, and the item's former path as the record gives it.
struct RecycleRecord {
  std::filesystem::path record;
  std::string former_path;
  bool operator==(const RecycleRecord&) const = default;
};

class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  // The folders whose entries are the records of the bins that may take `item` (an item on another
  // file system goes to that file system's own bin); a folder that is not there yet is listed all the same.
  virtual std::vector<std::filesystem::path> bin_folders(const std::filesystem::path& item) const = 0;
  // The record of one entry of such a folder; none when the entry is no readable record.
  virtual std::optional<RecycleRecord> read_recycle_record(const std::filesystem::path& entry) const = 0;
  // Where the item of the record at `record` lies in the bin.
  virtual std::filesystem::path recycle_data_path(const std::filesystem::path& record) const = 0;
  // Moves that one file or folder into the bin, with its record; a link is moved, not followed. The item is the entry
  // `item.filename()` of `from`, the folder that holds it, held open; `item` is the path the record gives.
  virtual std::error_code move_in(OpenFolder& from, const std::filesystem::path& item) = 0;
  // Deletes the record of the item that lay at `item` in the bin (just put back); a failure is ignored.
  virtual void drop_recycle_info(const std::filesystem::path& item) = 0;

  // For a bin that knows which record a move makes: moves the item in as move_in does and gives that record.
  // None (nothing moved) where the bin does not tell; the caller then finds the record among the bin's own.
  virtual std::optional<std::expected<std::filesystem::path, std::error_code>> move_in_recorded(
      OpenFolder& from, const std::filesystem::path& item) {
    (void)from;
    (void)item;
    return std::nullopt;
  }
  // For a bin that keeps each record at a place its item tells: where the record of the bin's item `item` would
  // be. None where the bin does not tell; the caller then looks through the bin's records.
  virtual std::optional<std::filesystem::path> record_path_of(const std::filesystem::path& item) const {
    (void)item;
    return std::nullopt;
  }
};

// The former path a Windows "$I" record holds: version 1 (a 260-unit field) or 2 (a counted field), in
// UTF-16; none for a short, malformed, empty or unknown record. Never reads past `bytes`.
std::optional<std::string> parse_recycle_info(std::string_view bytes);

// The record of a "$I" file read whole; none when it cannot be read or does not parse.
std::optional<RecycleRecord> read_recycle_info_file(const std::filesystem::path& path);

}  // namespace dovrik::platform
