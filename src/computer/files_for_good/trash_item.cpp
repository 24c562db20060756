/*
 * Moves one item, named by a text, into the Recycle Bin and brings it back. trash_item has
 * refusal_for_path turn the text into a full path or a refusal, moves the item, then notes a pair
 * of its shown place and its bin path. restore_item starts from that pair, has came_from_elsewhere
 * check that the bin path still holds the same item, and renames it to its old place. The pairs
 * are noted, looked up and forgotten under services.trashed_records_lock, because the functions
 * that keep them take no lock themselves.
 */
#include "computer/files_for_good/trash_item.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/files/folder_walk.h"
#include "computer/files_for_good/recycle_moves.h"
#include "computer/files_for_good/trashed_records.h"
#include "computer/path_text.h"
#include "computer/services.h"

namespace dovrik::computer::files_for_good {
namespace {

namespace fs = std::filesystem;
using road::status_text;

// Falls back to the path as given when it cannot be resolved, so that callers still have something
// to compare or open.
fs::path canonical_or_given(const Computer& computer, const fs::path& path) {
  auto canonical = computer.platform().files->canonical(path);
  return canonical ? *canonical : path;
}

}  // namespace

std::expected<fs::path, Refusal> refusal_for_path(const Computer& computer, const std::vector<std::string>& folders,
                                                  std::string_view text) {
  std::string_view path = base::trimmed_path_text(text);
  // Cut at the last slash: "~/Docs/a.txt" gives the parent "~/Docs" and the name "a.txt". A text
  // without a slash leaves both empty and is refused below, so a bare "~" or "a.txt" does not get
  // through.
  std::size_t slash = path.rfind('/');
  std::string_view parent_text = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  // A text "/x" has the root as its parent.
  if (slash == 0) parent_text = path.substr(0, 1);
  if (parent_text.empty() || name.empty() || name == "." || name == "..")
    return std::unexpected(Refusal("never", fmt::format("{} is not something dovrik moves or erases.", text)));

  // Only the parent is resolved. The name is joined to it afterwards as written, so a link in the
  // last place stands for itself and not for what it points to.
  DOVRIK_TRY(parent, road::resolve_member_path(computer, folders, parent_text, true));
  if (name.starts_with('.'))
    return std::unexpected(
        Refusal("never", fmt::format("{} is a hidden file or folder, which the agent never uses.", text)));

  fs::path full = *parent / std::string(name);
  auto info = computer.platform().files->info(full, false);
  if (!info) return std::unexpected(Refusal("no_means", fmt::format("Nothing was done: nothing is at {}.", text)));

  const std::string granted_sentence = fmt::format("{} is a folder they granted dovrik; it stays.", text);
  fs::path home = files::canonical_home(computer);
  if (same_path(full.native(), home.native())) return std::unexpected(Refusal("never", granted_sentence));
  // The test runs from the granted folder towards the item: with /data/work granted, both
  // /data/work and /data are refused, since moving either would take the grant along, while
  // /data/work/a.txt passes.
  for (const std::string& folder : folders) {
    // The folder as the settings keep it and as it stands on the disk: both must lie outside the item.
    if (path_starts_with(folder, full.native()) ||
        path_starts_with(canonical_or_given(computer, folder).native(), full.native()))
      return std::unexpected(Refusal("never", granted_sentence));
  }
  // Holds just for direct children of the home folder: a "Documents" deeper down passes.
  if (same_path(parent->native(), home.native()) &&
      std::find(kOwnFolderNames.begin(), kOwnFolderNames.end(), name) != kOwnFolderNames.end())
    return std::unexpected(Refusal(
        "never", fmt::format("{} is one of their computer's own folders; it stays. What is inside it can go.", text)));
  // Letter case does not matter here, so "Notes.APP" is caught too. A link with such a name
  // passes, since moving it leaves the program where it is. For the sentence, the last 4
  // characters are cut: "Notes.app" becomes "Notes".
  if (info->is_folder() && !info->link && base::lower_full(name).ends_with(".app") && name.size() >= 4) {
    std::string_view program = name.substr(0, name.size() - 4);
    return std::unexpected(Refusal(
        "no_means", fmt::format("Nothing was done: {} is a program. Delete program:{} removes it.", program, program)));
  }
  return full;
}

std::expected<Json, Refusal> trash_item(Computer& computer, const Services& services,
                                        const std::vector<std::string>& folders, std::string_view text) {
  DOVRIK_TRY(full, refusal_for_path(computer, folders, text));
  const std::string name = full->filename().native();
  // This form is the key of the noted pair. restore_item brings its own text into the same form
  // before it looks the pair up.
  const std::string shown = computer.display_path(full->native());

  // The item goes through its folder held open, no link on its path followed: a folder on the way turned into a link
  // since the checks moves nothing from elsewhere.
  auto holder = computer.platform().writes->open_folder(full->parent_path());
  if (!holder) return std::unexpected(Refusal(fmt::format("Nothing was deleted: {}", kNotMovedToBin)));
  auto moved = trash_with_record(*computer.platform().recycle_bin, **holder, *full);
  if (!moved) return std::unexpected(Refusal(fmt::format("Nothing was deleted: {}", moved.error().sentence)));

  // A failed note does not undo the move: the call still succeeds, and the receipt just stops
  // offering Restore.
  bool noted = false;
  {
    // Held for the note alone; the move into the bin is already over by now.
    std::lock_guard lock(*services.trashed_records_lock);
    noted = note_trashed_record(computer, {shown, moved->native()});
  }
  // Runs whether or not the note was written, since the item has left its place either way.
  road::forget_seen(computer, full->native());

  // Without the note, Restore cannot find it; the member still can, in the bin.
  std::string receipt = noted ? fmt::format("Moved {} to the {}. Restore {} puts it back.", name, kBinName, shown)
                              : fmt::format("Moved {} to the {}. They can put it back from the {} themselves.", name,
                                            kBinName, kBinName);
  Json answer = road::done_answer(std::move(receipt), road::act_record("trashed", name, true));
  Json record = road::change_record(shown, nullptr, nullptr);
  record["gone"] = true;
  road::set_witness(answer, Json::array({std::move(record)}));
  return answer;
}

namespace {

// One answer for three cases: no pair was noted, nothing is left at its bin path, or another item
// now has that path.
Refusal not_moved_here(const std::string& shown) {
  return Refusal("no_means",
                 fmt::format("Nothing was restored: dovrik did not move {} to the {}, or it has left it. If it is "
                                 "there, they put it back from the {} themselves.",
                                 shown, kBinName, kBinName));
}

// Where the item of a pair stood: "~/" is the home folder as the system gives it.
fs::path former_place(const Computer& computer, std::string_view shown) {
  return shown.starts_with("~/") ? computer.home_folder() / shown.substr(2) : fs::path(shown);
}

}  // namespace

bool came_from_elsewhere(const Computer& computer, const fs::path& item, std::string_view shown) {
  const platform::RecycleBin& bin = *computer.platform().recycle_bin;
  const fs::path target = former_place(computer, shown);
  if (auto at = bin.record_path_of(item)) {
    auto record = bin.read_recycle_record(*at);
    // A record that cannot be read counts as no record, so the restore goes on.
    return record && !base::equal_ignoring_ascii_case(record->former_path, target.native());
  }
  for (const platform::RecycleRecord& record : collect_recycle_entries(bin, bin.bin_folders(target)))
    if (bin.recycle_data_path(record.record) == item)
      return !base::equal_ignoring_ascii_case(record.former_path, target.native());
  return false;
}

std::expected<Json, Refusal> restore_item(Computer& computer, const Services& services, std::string_view text) {
  const std::string shown = computer.display_path(base::trimmed_path_text(text));
  // One restore at a time: the pair is found, used and forgotten as one step.
  std::lock_guard lock(*services.trashed_records_lock);
  auto in_bin = find_trashed_record(computer, shown);
  if (!in_bin || came_from_elsewhere(computer, *in_bin, shown)) return std::unexpected(not_moved_here(shown));

  // The old place is reached from the home folder, or the root, through descriptors: a link put on the way since
  // the trash leads nowhere, and only the folders that are gone are made again.
  const bool in_home = shown.starts_with("~/");
  // Relative to the folder opened below: "~/Docs/a.txt" gives "Docs/a.txt", and "/data/a.txt"
  // gives "data/a.txt" under the root. The last part is the name to restore, and what precedes it
  // is the folders to make.
  const fs::path below = in_home ? fs::path(shown.substr(2)) : fs::path(shown).relative_path();
  const std::string name = below.filename().native();
  platform::FileWrites& writes = *computer.platform().writes;
  auto holder = writes.open_folder(in_home ? files::canonical_home(computer) : fs::path("/"));
  if (holder) holder = (*holder)->make_folders(below.parent_path());
  // This error is how a link on the way shows itself; it gets its own refusal, apart from other
  // failures to open or make the folders.
  if (!holder && holder.error() == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(Refusal(
        "never", fmt::format("Nothing was restored: a link stands on the way to {}, and dovrik follows none.", shown)));
  if (!holder) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", holder.error().message())));

  const Refusal something_there(fmt::format("Nothing was restored: something is at {} already.", shown));
  // An early answer for the common case. It does not replace the check inside the rename, as an
  // item can still appear between the two.
  if ((*holder)->entry_info(name)) return std::unexpected(something_there);
  auto bin_folder = writes.open_folder(canonical_or_given(computer, in_bin->parent_path()));
  if (!bin_folder)
    return std::unexpected(Refusal(fmt::format("Nothing was restored: {}", bin_folder.error().message())));
  // Never over an item that appeared at the place meanwhile.
  std::error_code error = (*bin_folder)->rename_no_replace(in_bin->filename().native(), **holder, name);
  if (error == std::errc::file_exists) return std::unexpected(something_there);
  if (error) return std::unexpected(Refusal(fmt::format("Nothing was restored: {}", error.message())));
  // The bin's record and the noted pair go only after the rename has succeeded. A failure above
  // leaves both in place, so the restore can be tried again.
  computer.platform().recycle_bin->drop_recycle_info(*in_bin);
  forget_trashed_record(computer, shown);

  return road::done_answer(fmt::format("Put {} back at {}.", name, shown), road::act_record("restored", name, true));
}

}  // namespace dovrik::computer::files_for_good
