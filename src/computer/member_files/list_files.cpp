/*
 * Lists one folder beneath the granted folders in two shapes: an answer with items and a receipt,
 * and a bare sorted array. Both turn the typed path into an item beneath a grant, open it as a
 * folder, and walk it with a callback that passes over never-seen entries and ends the walk by
 * returning false at its cap. Only the first tries the path as an archive path before resolving
 * it, so only that one lists inside an archive. A walk that fails discards what was gathered and
 * gives a refusal.
 */
#include "computer/member_files/list_files.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/archive/archive_roads.h"
#include "computer/computer.h"
#include "computer/files/folder_walk.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// Folders that hold one document and count as files.
bool is_package(const fs::path& path) {
  // Compared exactly with the text after the last dot: "Plan.pages" gives "pages" and matches,
  // "v1.2" gives "2" and does not.
  static constexpr std::array<std::string_view, 4> kinds = {"numbers", "pages", "key", "app"};
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return std::find(kinds.begin(), kinds.end(), std::string_view(name).substr(dot + 1)) != kinds.end();
}

}  // namespace

std::expected<Json, Refusal> list_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view path) {
  // An empty result means a plain path, which goes on to the resolver below; a refusal from the
  // split ends the act here.
  DOVRIK_TRY(through, archive::split_archive_path(computer, folders, path));
  if (*through) return archive::list_archive_folder(computer, **through);
  DOVRIK_TRY(item, resolve_member_item(computer, folders, path, true));
  const fs::path* folder = &item->path;

  const fs::path home = files::canonical_home(computer);
  auto open = open_member_folder(computer, *item);
  if (!open) return std::unexpected(Refusal(fmt::format("Could not list it: {}", open.error().message())));
  Json items = Json::array();
  std::error_code error = files::walk_folder(**open, [&](const files::FolderEntry& entry) {
    // Returning true goes on with the walk without adding anything, so skipped entries do not use
    // up the cap.
    if (is_never_seen_entry(computer, folders, home, entry.path, entry.info)) return true;
    Json item = Json::object();
    // A link to a folder takes the other branch: no trailing slash, and the size its own entry
    // reports.
    if (entry.info.is_folder() && !entry.info.link) {
      item["name"] = entry.name + "/";
      item["bytes"] = nullptr;
    } else {
      item["name"] = entry.name;
      item["bytes"] = entry.info.size;
    }
    items.push_back(std::move(item));
    // Tested after the push: the 500th item makes 500 < 500 false and ends the walk.
    return items.size() < kListedItems;
  });
  if (error) return std::unexpected(Refusal(fmt::format("Could not list it: {}", error.message())));
  // Built before the items are moved into the answer, because it counts them.
  std::string receipt = fmt::format("Listed {} items in {}.", items.size(), computer.display_path(folder->native()));
  Json answer = Json::object();
  answer["success"] = true;
  answer["items"] = std::move(items);
  answer["receipt"] = std::move(receipt);
  return answer;
}

std::expected<Json, Refusal> list_folder(Computer& computer, const std::vector<std::string>& folders,
                                         std::string_view path) {
  DOVRIK_TRY(item, resolve_member_item(computer, folders, path, true));
  const platform::FileInformation& files = *computer.platform().files;
  auto info = files.info(item->path, true);
  if (!info || !info->is_folder()) return std::unexpected(Refusal("That is not a folder."));
  auto open = open_member_folder(computer, *item);
  if (!open) return std::unexpected(Refusal("That folder cannot be read."));
  const fs::path home = files::canonical_home(computer);

  struct Listed {
    bool dir;
    std::string key;
    Json entry;
  };
  std::vector<Listed> listed;
  std::error_code error = files::walk_folder(**open, [&](const files::FolderEntry& entry) {
    if (is_never_seen_entry(computer, folders, home, entry.path, entry.info)) return true;
    bool folder_attribute = entry.info.is_folder() && !entry.info.link;
    // A package such as "Deck.key" gets dir false and sorts among the files, yet its bytes stay
    // null below, since on disk it is still a folder.
    bool dir = folder_attribute && !is_package(entry.path);
    Json out = Json::object();
    out["name"] = entry.name;
    out["path"] = computer.display_path(entry.path.native());
    out["dir"] = dir;
    out["bytes"] = folder_attribute || entry.info.link ? Json(nullptr) : Json(entry.info.size);
    out["modified"] = utc_text(entry.info.modified);
    listed.push_back({dir, base::lower_full(entry.name), std::move(out)});
    return listed.size() < kListedEntries;
  });
  if (error) return std::unexpected(Refusal("That folder cannot be read."));

  // The cap was applied during the walk, so a larger folder shows the first 2000 entries the walk
  // met, sorted afterwards. "A.txt" and "a.txt" share a key and keep their walk order.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;
  });
  Json entries = Json::array();
  for (auto& l : listed) entries.push_back(std::move(l.entry));
  return entries;
}

}  // namespace dovrik::computer::member_files
