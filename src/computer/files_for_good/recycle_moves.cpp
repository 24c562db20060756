/*
 * Moves an item into the Recycle Bin and works out which bin item it became. If the bin reports
 * the record it made, that record is read directly. Otherwise the entry names are noted, the item
 * is moved, and the bin is listed again for a new record with the item's former path. The noting
 * must come before the move, or the new entry could not be told from the old ones.
 */
#include "computer/files_for_good/recycle_moves.h"

#include <system_error>

#include "base/text.h"
#include "base/try.h"

namespace dovrik::computer::files_for_good {

namespace fs = std::filesystem;

std::expected<void, base::Refusal> move_to_recycle_bin(platform::RecycleBin& bin, platform::OpenFolder& from,
                                                       const fs::path& path) {
  // `move_in` gives a value that is true on failure.
  if (bin.move_in(from, path)) return std::unexpected(base::Refusal(kNotMovedToBin));
  return {};
}

// Keeps a reference to the bin, which must outlive the listing.
RecycleListing::RecycleListing(const platform::RecycleBin& bin, std::vector<fs::path> folders)
    : bin_(bin), folders_(std::move(folders)) {}

// Loads the next folder that has entries, passing over empty and unreadable ones; false means no
// folder is left.
bool RecycleListing::open_next_folder() {
  while (folder_ < folders_.size()) {
    entries_.clear();
    entry_ = 0;
    std::error_code error;
    // The index moves on before the open is checked, so a failing folder is not tried again.
    fs::directory_iterator it(folders_[folder_++], error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      entries_.push_back(it->path());
    }
    if (!entries_.empty()) return true;
  }
  return false;
}

// Resumes after the last record returned, so one listing can be walked only once. Entries that
// give no record are skipped.
std::optional<platform::RecycleRecord> RecycleListing::next_recycle_record(const std::set<fs::path>* passed) {
  for (;;) {
    while (entry_ < entries_.size()) {
      const fs::path& entry = entries_[entry_++];
      if (passed != nullptr && passed->contains(entry)) continue;
      if (auto record = bin_.read_recycle_record(entry)) return record;
    }
    if (!open_next_folder()) return std::nullopt;
  }
}

std::vector<platform::RecycleRecord> collect_recycle_entries(const platform::RecycleBin& bin,
                                                             const std::vector<fs::path>& folders) {
  RecycleListing listing(bin, folders);
  std::vector<platform::RecycleRecord> out;
  while (auto record = listing.next_recycle_record()) out.push_back(std::move(*record));
  return out;
}

std::set<fs::path> recycle_info_set(const std::vector<fs::path>& folders) {
  std::set<fs::path> out;
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      out.insert(it->path());
    }
  }
  return out;
}

std::optional<platform::RecycleRecord> find_new_recycle_entry(RecycleListing& after, const std::set<fs::path>& before,
                                                              std::string_view path) {
  while (auto record = after.next_recycle_record(&before))
    if (base::equal_ignoring_ascii_case(record->former_path, path)) return record;
  return std::nullopt;
}

std::expected<fs::path, base::Refusal> trash_with_record(platform::RecycleBin& bin, platform::OpenFolder& from,
                                                        const fs::path& path) {
  // A bin that tells the record it made is not listed, so a full bin costs a trash no more than an empty one.
  if (auto moved = bin.move_in_recorded(from, path)) {
    // Two layers: an empty outer value leads to the listing below, while an empty inner one means
    // the move itself failed.
    if (!*moved) return std::unexpected(base::Refusal(kNotMovedToBin));
    if (auto record = bin.read_recycle_record(**moved);
        record && base::equal_ignoring_ascii_case(record->former_path, path.native())) {
      fs::path item = bin.recycle_data_path(record->record);
      std::error_code error;
      // Looks at the item itself without following links, so a trashed link whose target is gone
      // still counts as present.
      if (fs::exists(fs::symlink_status(item, error))) return item;
    }
    return std::unexpected(base::Refusal(kWhereItWentUnread));
  }
  std::vector<fs::path> folders = bin.bin_folders(path);
  // Only the names are noted before: a record already there cannot be the new one, so it need not be read.
  std::set<fs::path> before = recycle_info_set(folders);
  if (auto moved = move_to_recycle_bin(bin, from, path); !moved) return std::unexpected(moved.error());
  RecycleListing after(bin, folders);
  if (auto record = find_new_recycle_entry(after, before, path.native())) {
    fs::path item = bin.recycle_data_path(record->record);
    std::error_code error;
    if (fs::exists(fs::symlink_status(item, error))) return item;
  }
  // The item has already left its folder here, so this must stay distinct from a failed move.
  return std::unexpected(base::Refusal(kWhereItWentUnread));
}

}  // namespace dovrik::computer::files_for_good
