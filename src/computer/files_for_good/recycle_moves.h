#pragma once
// Moving items into the Recycle Bin and finding which item of the bin each became.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "platform/recycle_bin.h"

namespace dovrik::computer::files_for_good {

inline constexpr std::string_view kNotMovedToBin = "It could not be moved to the Recycle Bin.";
inline constexpr std::string_view kWhereItWentUnread =
    "it was moved to the Recycle Bin, but where it went there could not be read, so Restore cannot put it back.";

// Moves that one file or folder, the entry `path.filename()` of `from` (the folder that holds it, held open), to the
// Recycle Bin; every failure is the one sentence kNotMovedToBin.
std::expected<void, base::Refusal> move_to_recycle_bin(platform::RecycleBin& bin, platform::OpenFolder& from,
                                                       const std::filesystem::path& path);

// Lists the records of the bin folders one by one, a folder that cannot be read passed over.
class RecycleListing {
 public:
  RecycleListing(const platform::RecycleBin& bin, std::vector<std::filesystem::path> folders);
  // The next record; entries in `passed` are stepped over without being read. None at the end.
  std::optional<platform::RecycleRecord> next_recycle_record(const std::set<std::filesystem::path>* passed = nullptr);

 private:
  bool open_next_folder();

  const platform::RecycleBin& bin_;
  std::vector<std::filesystem::path> folders_;
  std::size_t folder_ = 0;
  std::vector<std::filesystem::path> entries_;  // of the folder being read, in listing order
  std::size_t entry_ = 0;
};

// Every record of the folders, folder after folder.
std::vector<platform::RecycleRecord> collect_recycle_entries(const platform::RecycleBin& bin,
                                                             const std::vector<std::filesystem::path>& folders);

// The record files of the folders as they stand, unread: what was in the bin before a move.
std::set<std::filesystem::path> recycle_info_set(const std::vector<std::filesystem::path>& folders);

// The first record of the listing not in `before` whose former path is `path` (ASCII letters in any case).
std::optional<platform::RecycleRecord> find_new_recycle_entry(RecycleListing& after,
                                                              const std::set<std::filesystem::path>& before,
                                                              std::string_view path);

// Moves the item, as move_to_recycle_bin does, and gives the item it became there; the move's own error text, or
// kWhereItWentUnread when it moved but its record was not found.
std::expected<std::filesystem::path, base::Refusal> trash_with_record(platform::RecycleBin& bin,
                                                                      platform::OpenFolder& from,
                                                                      const std::filesystem::path& path);

}  // namespace dovrik::computer::files_for_good
