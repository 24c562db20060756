/*
 * Fetches the server's listing, cuts it down to what the local folder can hold, and brings folder
 * and place file in line with it. The fetch runs without the state lock; everything that touches
 * the items then runs under it, as the push does. Renames come first, so that a moved file is not
 * taken for one gone and one new; then listed items are brought in, and last the items no longer
 * listed are removed. A local change the server does not have yet is left on the disk for the
 * push.
 */
#include "computer/finder/place_pull.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/try.h"
#include "computer/finder/place_items.h"
#include "computer/finder/place_names.h"
#include "computer/finder/placeholders.h"
#include "computer/finder/workspace_calls.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

// Counts the bytes that do not continue a UTF-8 sequence, so "é", two bytes long, counts as one.
std::size_t characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// An empty part, as in "a//b" or "/a", is refused too, since an empty name is not usable.
bool usable_parts(std::string_view path) {
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    if (!is_usable_name(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Size, time and home may differ without making it another file; those are simply refreshed in the
// record.
bool same_file(const Known& known, const Listed& listed) {
  return known.bytes == listed.bytes && known.id == listed.id;
}

// Moves files the server gave a new path, so that their data on the disk is not fetched again.
void follow_renames(Place& place, PlaceItems& disk, const std::map<std::string, Listed>& kept) {
  auto& items = place.file.items;
  std::map<std::string, std::string> path_of;
  for (const auto& [path, known] : items)
    if (known.id) path_of[*known.id] = path;
  for (const auto& [path, listed] : kept) {
    if (listed.folder || !listed.id) continue;
    auto old = path_of.find(*listed.id);
    // A new path that is already known is left alone. When two files swap names neither is moved,
    // and `bring_in` treats both as changed.
    if (old == path_of.end() || old->second == path || items.contains(path)) continue;
    // The disk moves first, so a failed move leaves the record at the path where the file still
    // is. The moved record keeps its old `bytes`, by which `bring_in` sees whether the content
    // changed as well.
    if (!disk.there(old->second) || !disk.move(old->second, path)) continue;
    auto node = items.extract(old->second);
    if (!node.empty()) items.insert_or_assign(path, std::move(node.mapped()));
  }
}

bool is_folder(const std::optional<platform::FileInfo>& info) { return info && info->is_folder() && !info->link; }

// Placeholders for listed files that are not there yet, laid a folder at a time: the folder is reached once for
// all of them, and the member's programs are told of it once, when they are there.
class NewFiles {
 public:
  NewFiles(platform::CloudFiles& cloud, Place& place) : cloud_(cloud), place_(place) {}

  // Only neighbours in path order share a batch: "a/b.txt", "a/c/d.txt", "a/e.txt" make three. The
  // last batch waits until the caller calls `lay`.
  void add(const std::string& path, Known known) {
    auto slash = path.rfind('/');
    std::string_view folder(path.data(), slash == std::string::npos ? 0 : slash);
    if (!files_.empty() && folder != folder_) lay();
    if (files_.empty()) folder_ = folder;
    paths_.push_back(path);
    files_.emplace_back(slash == std::string::npos ? path : path.substr(slash + 1), std::move(known));
  }

  // Those made are known from now on.
  void lay() {
    if (files_.empty()) return;
    auto folder = folder_.empty() ? place_.folder : place_item_path(place_.folder, folder_);
    // `made` runs parallel to `files_`. A placeholder that was not made must not be recorded, or
    // the push would find it missing from the disk and send it to the Trash.
    auto made = create_placeholders(cloud_, folder, files_);
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (made[i]) place_.file.items.insert_or_assign(paths_[i], std::move(files_[i].second));
    paths_.clear();
    files_.clear();
  }

 private:
  platform::CloudFiles& cloud_;
  Place& place_;
  std::string folder_;
  std::vector<std::string> paths_;
  std::vector<std::pair<std::string, Known>> files_;
};

void bring_in(platform::CloudFiles& cloud, Place& place, PlaceItems& disk, NewFiles& fresh, const std::string& path,
              const Listed& listed) {
  auto& items = place.file.items;
  Known known = known_from_listed(listed);
  if (listed.folder) {
    // Looked at again after making it, so that a folder is recorded only when a real one stands
    // there, not a file or link of the same name.
    auto there = disk.info(path);
    if (!there && disk.make_folders(path)) there = disk.info(path);
    if (is_folder(there)) items.insert_or_assign(path, std::move(known));
    return;
  }
  auto old = items.find(path);
  if (old == items.end()) {
    fresh.add(path, std::move(known));
    return;
  }
  if (same_file(old->second, listed)) {
    // The member deleted a file the server has not changed. The record stays as it is, and by it
    // the push finds the file gone.
    if (!disk.there(path)) return;
    // The listing knows nothing of `stale`, so it is carried over by hand.
    known.stale = old->second.stale;
    old->second = std::move(known);
    return;
  }
  // Here the server's content did change, so the new version is laid down again although the local
  // file is gone.
  if (!disk.there(path)) {
    fresh.add(path, std::move(known));
    return;
  }
  fs::path local = place_item_path(place.folder, path);
  auto state = cloud.placeholder_state(local);
  // A file that is no placeholder, or one out of step that holds data, has content the server may
  // lack.
  bool unsent = !state.placeholder || (!state.in_sync && !holds_no_data(state));
  // A local change waits for the push step, unless the server kept it beside its copy already.
  if (unsent && !old->second.stale) return;
  // The record changes only when the placeholder did. Otherwise the push would name as
  // `expected_bytes` a content the file never had.
  if (mark_placeholder(cloud, local, known, true)) old->second = std::move(known);
}

void remove_gone(platform::CloudFiles& cloud, Place& place, PlaceItems& disk,
                 const std::map<std::string, Listed>& kept) {
  std::vector<std::string> folders;
  // `gone_items` returns copies, so erasing while looping is fine. The record goes even when the
  // file stays, and the push then sees that file as new.
  for (auto& [path, known] : gone_items(place.file.items, kept)) {
    place.file.items.erase(path);
    if (known.folder) {
      folders.push_back(path);
      continue;
    }
    auto there = disk.info(path);
    if (!there) continue;
    if (!there->is_file() || there->link) continue;
    auto state = cloud.placeholder_state(place_item_path(place.folder, path));
    if (!state.placeholder || !(state.in_sync || holds_no_data(state))) continue;  // unsent changes stay
    disk.remove(path);
  }
  // Deepest first: "a/b/c" goes before "a/b" and that before "a", so each parent can be empty when
  // its turn comes.
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  // Only an empty folder goes.
  for (const auto& path : folders)
    if (is_folder(disk.info(path))) disk.remove(path);
}

}  // namespace

KeptListing keep_listing(std::vector<Listed> listed, std::size_t base_length) {
  // Byte order puts a folder before everything inside it, which the check against `left_folders`
  // relies on. It also settles names differing in case: "README" comes before "readme" and is the
  // one kept.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  KeptListing out;
  std::vector<std::string> left_folders;
  std::set<std::string> lowered;
  for (Listed& item : listed) {
    std::string_view path = item.path;
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) continue;
    std::string trimmed(path);
    bool left = std::any_of(left_folders.begin(), left_folders.end(), [&](const std::string& folder) {
      // The "/" is checked so that leaving out "a" does not take "ab/x" with it.
      return trimmed.size() > folder.size() && trimmed.starts_with(folder) && trimmed[folder.size()] == '/';
    });
    // With a `base_length` of 41, a path of 218 characters makes 259 and is kept; one of 219 makes
    // 260 and is left out.
    left = left || !usable_parts(trimmed) || base_length + characters(trimmed) >= kLongestLocalPath;
    std::string lower = left ? std::string() : base::lower_full(trimmed);
    // Only paths that passed the other checks are entered, so a left-out item does not block a
    // later one. An exact duplicate is left out here too.
    if (!left && !lowered.insert(lower).second) left = true;
    if (left) {
      ++out.left_out;
      if (item.folder) left_folders.push_back(trimmed);
      continue;
    }
    item.path = trimmed;
    out.items.emplace(trimmed, std::move(item));
  }
  return out;
}

std::vector<std::pair<std::string, Known>> gone_items(const std::map<std::string, Known>& items,
                                                      const std::map<std::string, Listed>& kept) {
  std::vector<std::pair<std::string, Known>> out;
  for (const auto& [path, known] : items)
    if (!kept.contains(path)) out.emplace_back(path, known);
  return out;
}

std::expected<void, base::Refusal> pull_place(Places& places, Place& place) {
  // Copied under the lock, so that the lock is not held while the server is asked.
  std::optional<std::string> tag;
  {
    std::lock_guard lock(place.state_mutex);
    tag = place.file.tag;
  }
  auto pairing = current_pairing(&places);
  if (!pairing) return std::unexpected(base::Refusal("not paired"));
  auto* cloud = places.cloud();
  if (cloud == nullptr) return std::unexpected(base::Refusal("no client"));
  DOVRIK_TRY(disk, PlaceItems::open(*cloud, place.folder));
  // An emptied folder gets the whole listing.
  if (tag && disk->empty()) tag.reset();
  auto client = place_client(kListingTimeout, place.stop.get_token(), places.connections());
  DOVRIK_TRY(fetched, fetch_place_listing(*pairing, client, tag, place.id));
  auto* listing = std::get_if<PlaceListing>(&*fetched);
  // Any answer other than a listing ends the pull as a success, with items and tag untouched.
  if (listing == nullptr) return {};

  // The 1 is for the separator between the folder and the workspace path.
  KeptListing kept = keep_listing(std::move(listing->items), characters(place.folder.string()) + 1);
  place.left_out = kept.left_out;
  bool new_tag = false;
  {
    std::lock_guard lock(place.state_mutex);
    follow_renames(place, *disk, kept.items);
    NewFiles fresh(*cloud, place);
    for (const auto& [path, listed] : kept.items) bring_in(*cloud, place, *disk, fresh, path, listed);
    fresh.lay();
    remove_gone(*cloud, place, *disk, kept.items);
    // Compared with the stored tag, not the local copy that may have been reset: refilling an
    // emptied folder from an unchanged listing gives no signal, nor does a first pull.
    new_tag = place.file.tag && *place.file.tag != listing->tag;
    place.file.tag = listing->tag;
  }
  // Signalled after the state lock is released.
  if (new_tag) places.signal_listing(place.id);
  return {};
}

}  // namespace dovrik::computer::finder
