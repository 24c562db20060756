/*
 * Finds files by name or by words in their text and answers with a JSON list and a receipt
 * sentence. find_files settles which folders to search, asks the search index if the platform has
 * one, and falls back to its own breadth-first walk when the index gives no hits. Both ways fill
 * the same list of hits, which is resolved against the grants once more before anything is shown.
 * The walk's limits on entries, time and hits are counted over all searched folders together, and
 * the receipt tells when they cut it short.
 */
#include "computer/member_files/find_files.h"

#include <chrono>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/files/folder_walk.h"
#include "platform/cloud_files.h"
#include "platform/search_index.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kWalkTime{8};

// `matched` is a bare pointer that is kept and read later, so it must point at a string literal;
// here it is "name" or "words".
struct Found {
  fs::path path;
  const char* matched;
};

// Compares bytes, so both sides must already be lower-cased. An empty needle would match
// everything, which is why find_files refuses an empty query.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Whether the folder or one above it carries the hidden mark, up to the root of its volume.
bool under_hidden_folder(const platform::FileInformation& files, const fs::path& folder) {
  // Ends at the root, which has no relative part left. A folder whose information cannot be read
  // is still judged by its name, where a leading dot counts as hidden.
  for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
    auto info = files.info(p, false);
    if (info && info->hidden) return true;
    if (p.filename().string().starts_with('.')) return true;
  }
  return false;
}

// One Walk serves all folders of a search. Its counters and start time are not reset between them,
// so later folders get only what the earlier ones left of the limits.
struct Walk {
  Computer& computer;
  const std::vector<std::string>& folders;
  base::Clock& clock;
  base::Clock::TimePoint start;
  std::string lower_query;
  bool by_name;
  std::size_t looked_at = 0;
  std::size_t in_cloud = 0;  // files whose data is still on the server, not opened
  bool incomplete = false;

  // Asked before an entry is counted, so 20,000 entries are looked at in full and the next one
  // ends the walk.
  bool spent(std::size_t hits) const {
    return looked_at >= kWalkedEntries || clock.now() - start > kWalkTime || hits >= kFoundItems;
  }

  // Whether the file shows in a cloud folder while its data is still on the server: opening it would download it.
  bool kept_in_cloud(const fs::path& path) const {
    platform::CloudFiles* cloud = computer.platform().cloud_files.get();
    if (cloud == nullptr) return false;
    platform::PlaceholderState state = cloud->placeholder_state(path);
    // A placeholder whose data has fully arrived is not partial and can be opened like any other
    // file.
    return state.placeholder && state.partial;
  }

  // Adds the matches under one root to `hits`. A root that cannot be opened adds nothing and is no
  // failure, so the other folders are still searched.
  void folder(const fs::path& root, const fs::path& home, std::vector<Found>& hits) {
    const platform::FileInformation& files = *computer.platform().files;
    const bool hidden_root = under_hidden_folder(files, root);
    auto opened = computer.platform().writes->open_folder(root);
    if (!opened) return;
    // Holds each waiting folder open, so its entries are later opened from that handle and not by
    // a path that may have changed; the path is kept for the hits.
    struct Queued {
      fs::path path;
      std::unique_ptr<platform::OpenFolder> folder;
    };
    std::deque<Queued> queue;
    queue.push_back({root, std::move(*opened)});
    // A walk by name needs no entry's size, so the listing's own types serve and no entry is looked at.
    auto walk = by_name ? files::walk_folder_types : files::walk_folder;
    while (!queue.empty()) {
      Queued current = std::move(queue.front());
      queue.pop_front();
      // Returning false from the callback ends only the listing of one folder; this flag carries
      // the stop out to the loop over the queue.
      bool ended = false;
      (void)walk(*current.folder, [&](const files::FolderEntry& entry) {
        if (spent(hits.size())) {
          incomplete = ended = true;
          return false;
        }
        ++looked_at;
        // Skipped entries have already been counted, so a folder full of hidden files still uses
        // up the limit. Under a hidden root everything is skipped here, and no folder below it is
        // queued.
        if (hidden_root || is_never_seen_entry(computer, folders, home, entry.path, entry.info)) return true;
        const bool folder = entry.info.is_folder() && !entry.info.link;
        // A file whose name matches is not read for its words, so an entry gives one hit at most.
        // A folder whose name matches falls through to the queue below, and its contents are
        // searched too.
        if (contains(base::lower_full(entry.name), lower_query)) {
          hits.push_back({entry.path, "name"});
        } else if (!by_name && entry.info.is_file() && !entry.info.link && entry.info.size <= kLargestTestedText) {
          if (kept_in_cloud(entry.path)) {
            ++in_cloud;
            return true;
          }
          if (auto file = current.folder->open_file(entry.name); file && text_holds(**file, lower_query))
            hits.push_back({entry.path, "words"});
          return true;
        }
        // Links are not followed, which keeps the walk beneath its root and out of loops. A folder
        // that will not open is passed over.
        if (folder)
          if (auto sub = current.folder->open_folder(entry.name)) queue.push_back({entry.path, std::move(*sub)});
        return true;
      });
      if (ended) return;
    }
  }
};

// An item whose information cannot be read is still listed, with null for size and time. Folders
// have a null size as well and carry a trailing slash.
Json found_item(Computer& computer, const fs::path& path, const char* matched) {
  auto info = computer.platform().files->info(path, false);
  const bool folder = info && info->is_folder() && !info->link;
  std::string suffix = folder ? "/" : "";
  Json item = Json::object();
  item["path"] = computer.display_path(path.native()) + suffix;
  item["name"] = path.filename().string() + suffix;
  item["bytes"] = info && !folder ? Json(info->size) : Json(nullptr);
  item["modified"] = info ? utc_text(info->modified) : Json(nullptr);
  item["matched"] = matched;
  return item;
}

}  // namespace

// The query 50%_off "x" becomes 50 off x: the marks turn into spaces first, and the runs of spaces
// are then closed up.
std::string index_query_text(std::string_view query) {
  std::string safe;
  for (char c : query) safe += std::string_view("%_[]\"*").find(c) != std::string_view::npos ? ' ' : c;
  // Pieces between runs of Unicode white space, joined by single spaces.
  std::string joined;
  bool gap = false;
  for (std::size_t i = 0; i < safe.size();) {
    std::size_t length = 1;
    // The first byte of a character gives its length, so white space of several bytes is tested
    // whole. If the text ends too early, substr gives a shorter piece, and stepping by that
    // piece's size cannot run past the end.
    auto lead = static_cast<unsigned char>(safe[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    std::string_view point = std::string_view(safe).substr(i, length);
    if (base::trim_white_space(point).empty()) {
      gap = true;
    } else {
      // The space is written only when another piece follows, so the result has none at either
      // end.
      if (gap && !joined.empty()) joined += ' ';
      gap = false;
      joined += point;
    }
    i += point.size();
  }
  return joined;
}

// No row is dropped: one whose file name lacks the query is marked as found by its words. The
// plain query is used because a name may hold the very marks the index was not asked for.
std::vector<SearchHit> collect_search_rows(const std::vector<fs::path>& rows, std::string_view query) {
  const std::string lower_query = base::lower_full(query);
  std::vector<SearchHit> hits;
  for (const fs::path& row : rows)
    hits.push_back({row, contains(base::lower_full(row.filename().string()), lower_query)});
  return hits;
}

std::vector<SearchHit> windows_search_query(const platform::SearchIndex& index, const fs::path& folder,
                                            std::string_view query, bool by_name, std::size_t top,
                                            std::chrono::milliseconds limit) {
  platform::IndexQuery asked{folder, index_query_text(query), by_name};
  if (asked.words.empty() || limit <= std::chrono::milliseconds::zero()) return {};
  std::vector<fs::path> rows = index.rows(asked, top, limit);
  if (rows.size() > top) rows.resize(top);
  return collect_search_rows(rows, query);
}

// Tests a small sample first, so most of a binary file need never be read. Any read error, NUL
// byte or broken UTF-8 means the text does not hold the query.
bool text_holds(const platform::OpenFile& file, std::string_view lower_query) {
  // Reads from `offset` until `wanted` bytes or the end; none when the file cannot be read.
  auto read = [&](std::uint64_t offset, std::size_t wanted) -> std::optional<std::string> {
    std::string out(wanted, '\0');
    std::size_t got = 0;
    // One read may give fewer bytes than asked, so it goes on until the buffer is full or a read
    // of zero marks the end.
    while (got < wanted) {
      auto n = file.read_at(offset + got, std::span<char>(out.data() + got, wanted - got));
      if (!n) return std::nullopt;
      if (*n == 0) break;
      got += *n;
    }
    out.resize(got);
    return out;
  };
  auto sample = read(0, kTextSample);
  if (!sample || sample->find('\0') != std::string::npos) return false;
  std::string text = std::move(*sample);
  // A character cut by the end of the sample is not yet a fault.
  std::size_t valid = base::valid_utf8_prefix(text);
  // A full sample may end inside a character: if its last two bytes begin a three-byte one, 8,190
  // of 8,192 are valid and the two left over are allowed. A shorter sample is the whole file, so
  // there any leftover is a fault.
  if (valid < text.size() && (text.size() < kTextSample || text.size() - valid > 3)) return false;
  if (text.size() == kTextSample) {
    auto rest = read(kTextSample, kLargestTestedText);
    if (!rest || rest->find('\0') != std::string::npos) return false;
    text += *rest;
  }
  // Checked again over the joined text, since the sample's last character may only now be
  // complete.
  if (!base::is_valid_utf8(text)) return false;
  return contains(base::lower_full(text), lower_query);
}

std::expected<Json, Refusal> find_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path, std::string_view query, std::string_view by) {
  const std::string trimmed_query(base::trim_white_space(query));
  if (trimmed_query.empty()) return std::unexpected(Refusal("No query given — a word or a phrase to find files by."));

  const platform::FileInformation& files = *computer.platform().files;
  std::vector<fs::path> searched;
  if (!base::trim_white_space(path).empty()) {
    DOVRIK_TRY(folder, resolve_member_path(computer, folders, path, true));
    auto info = files.info(*folder, true);
    if (!info || !info->is_folder())
      return std::unexpected(Refusal(fmt::format("{} is a file — Find looks under a folder; Read the file instead.",
                                                 computer.display_path(folder->native()))));
    searched.push_back(*folder);
  } else {
    for (const std::string& folder : folders) searched.emplace_back(folder);
    if (searched.empty())
      return std::unexpected(Refusal(
          "not_granted",
          "Nothing was searched: no folder is granted. Ask them to add one in dovrik's Settings (This computer)."));
  }
  // Any other value of `by`, also an empty one, searches names and words.
  const bool by_name = base::trim_white_space(by) == "name";

  std::vector<Found> hits;
  bool index_used = false;
  if (const platform::SearchIndex* index = computer.platform().search_index.get()) {
    const base::Clock::TimePoint asked = computer.clock().now();
    for (const fs::path& folder : searched) {
      // The index's 8 seconds are shared: if the first folder takes 3, the second is asked with 5
      // left.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kIndexTime - (computer.clock().now() - asked));
      if (left <= std::chrono::milliseconds::zero()) break;
      for (SearchHit& hit : windows_search_query(*index, folder, trimmed_query, by_name, kIndexRowsPerFolder, left)) {
        hits.push_back({std::move(hit.path), hit.by_name ? "name" : "words"});
        index_used = true;
      }
      if (hits.size() >= kFoundItems) break;
    }
  }

  // Its clock starts here, after the index was asked, so a slow index takes no time from the walk.
  Walk walk{computer, folders, computer.clock(), computer.clock().now(), base::lower_full(trimmed_query), by_name};
  if (hits.empty()) {
    const fs::path home = files::canonical_home(computer);
    for (const fs::path& folder : searched) {
      walk.folder(folder, home, hits);
      if (hits.size() > kFoundItems - 1) break;
    }
  }

  Json items = Json::array();
  for (const Found& hit : hits) {
    if (items.size() >= kFoundItems) break;
    // Rows of the index have not been tested against the grants until now. A refused hit is
    // dropped without a word and takes none of the 50 places.
    auto kept = resolve_member_path(computer, folders, hit.path.native(), true);
    if (!kept) continue;
    items.push_back(found_item(computer, *kept, hit.matched));
  }

  std::string where =
      searched.size() == 1 ? computer.display_path(searched.front().native()) : "the folders they granted";
  std::string how = index_used ? std::string("by the computer's own index")
                               : fmt::format("by looking through {} files", walk.looked_at);
  std::string tail = walk.incomplete ? " Not everything was looked at — List a narrower folder and Find under it." : "";
  if (walk.in_cloud == 1) tail += " 1 file kept only in the cloud was not opened.";
  else if (walk.in_cloud > 1) tail += fmt::format(" {} files kept only in the cloud were not opened.", walk.in_cloud);
  // Put together before `items` is moved into the answer, because it still needs their number.
  std::string receipt =
      items.empty()
          ? fmt::format("Found nothing for \"{}\" under {}, {}.{}", trimmed_query, where, how, tail)
          : fmt::format("Found {} for \"{}\" under {}, {}{}.{}", items.size(), trimmed_query, where, how,
                        items.size() == kFoundItems ? " — the first 50; a narrower folder or query finds the rest" : "",
                        tail);
  Json answer = Json::object();
  answer["success"] = true;
  answer["items"] = std::move(items);
  answer["receipt"] = std::move(receipt);
  return answer;
}

}  // namespace dovrik::computer::member_files
