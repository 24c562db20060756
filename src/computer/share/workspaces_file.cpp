/*
 * Keeps the workspace list on disk and answers lookups from it, and holds the ShareFolder methods
 * that tell whether the list is recent. Readers parse the file anew at each call and treat a
 * missing or malformed one as having no list. The time of confirmation lives in memory only, so
 * after a start the file counts as not current until it is confirmed again.
 */
#include "computer/share/workspaces_file.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "computer/files/replace_file.h"

namespace dovrik::computer::share {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The `workspaces` array of workspaces.json; none when the file is missing, not JSON or has none.
std::optional<base::Json> listed_workspaces(const std::filesystem::path& share_folder) {
  auto text = read_whole(share_folder / "workspaces.json");
  if (!text) return std::nullopt;
  auto parsed = base::parse_json_strict(*text);
  if (!parsed) return std::nullopt;
  const base::Json* list = base::member(*parsed, "workspaces");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // Returned as a copy, since `list` points into `parsed`, which ends with this function.
  return *list;
}

}  // namespace

void ShareFolder::confirm_workspaces() {
  std::lock_guard lock(mutex_);
  confirmed_ = clock_.now();
}

bool ShareFolder::workspaces_current() const {
  std::error_code error;
  // Asked of the disk each time, so a deleted file stops being current at once, however recent its
  // confirmation.
  if (!std::filesystem::exists(workspaces_file(), error)) return false;
  std::lock_guard lock(mutex_);
  return confirmed_ && clock_.now() - *confirmed_ <= kWorkspacesCurrent;
}

void write_workspaces_file(platform::FileWrites& writes, ShareFolder& share, const base::Json& workspaces) {
  base::Json entries = base::Json::array();
  if (workspaces.is_array())
    for (const base::Json& w : workspaces) {
      auto id = base::text_member(w, "id");
      auto name = base::text_member(w, "name");
      // Entries lacking either text are left out, and a value that is no array gives an empty
      // list.
      if (id && name) entries.push_back(base::Json::object({{"id", *id}, {"name", *name}}));
    }
  std::string text = base::to_compact(base::Json::object({{"workspaces", std::move(entries)}}));
  std::filesystem::path path = share.workspaces_file();
  if (read_whole(path) == text || !files::replace_file(writes, path, text)) share.confirm_workspaces();
}

std::string read_workspaces_file(const std::filesystem::path& share_folder, std::string_view id) {
  if (auto list = listed_workspaces(share_folder))
    for (const base::Json& w : *list) {
      if (base::text_member(w, "id") != id) continue;
      if (auto name = base::text_member(w, "name")) return *name;
      // The first entry with the id decides; if it has no name, the id itself is the answer.
      break;
    }
  return std::string(id);
}

std::string first_workspace_id(const std::filesystem::path& share_folder) {
  auto list = listed_workspaces(share_folder);
  // The front entry serves as the default workspace; an empty text means there is none.
  if (!list || list->empty()) return {};
  return base::text_member(list->front(), "id").value_or("");
}

}  // namespace dovrik::computer::share
