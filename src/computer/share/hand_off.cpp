/*
 * Carries shared files from the command line to the share task through a folder on disk.
 * hand_off_shared_files filters the arguments, copies the files into a dotted folder, writes
 * item.json last and then renames the folder to its plain id. The task passes over dotted names,
 * so the rename is the moment a hand-off becomes visible to it. read_shared_item is the other end:
 * it checks the names again and gives back only files that are really there.
 */
#include "computer/share/hand_off.h"

#include <algorithm>
#include <system_error>

#include "base/ids.h"
#include "base/json.h"
#include "base/text.h"
#include "computer/member_files/copy_file.h"
#include "computer/files/plain_file.h"
#include "computer/files/remove_tree.h"
#include "computer/files/replace_file.h"
#include "computer/share/share_task.h"
#include "computer/share/workspaces_file.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the entry itself, so a link to a regular file does not count as one.
bool is_plain_file_entry(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular && !error;
}

// Copies the plain file at `from` (its folder may be reached through links, the file itself not) to `name`.
bool copy_into(platform::FileWrites& writes, const fs::path& from, platform::OpenFolder& into, const std::string& name) {
  std::error_code error;
  // Only the parent is resolved. The file is then opened by name within that folder, so links in
  // the folder's path are settled beforehand.
  fs::path holder = fs::canonical(from.parent_path(), error);
  if (error) return false;
  auto folder = writes.open_folder(holder);
  if (!folder) return false;
  auto source = (*folder)->open_file(from.filename());
  if (!source) return false;
  return member_files::copy_file_new(**source, into, name).has_value();
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The length 3 is given because the set holds a NUL, at which a plain literal would end.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool hand_off_shared_files(const ShareFolder* share, platform::FileWrites& writes,
                           const std::vector<std::string>& args, const fs::path& working_folder) {
  auto flag = std::find(args.begin(), args.end(), "--share");
  if (flag == args.end()) return false;
  if (share == nullptr) return true;

  std::vector<fs::path> kept;
  for (auto arg = std::next(flag); arg != args.end(); ++arg) {
    if (arg->empty()) continue;
    fs::path path(*arg);
    // A second start names files from the folder it ran in, not from ours.
    if (path.is_relative() && !working_folder.empty()) path = working_folder / path;
    std::error_code error;
    path = fs::absolute(path, error);
    if (!error && is_plain_file_entry(path)) kept.push_back(std::move(path));
  }
  if (kept.empty()) return true;

  auto share_folder = writes.open_folder(share->path);
  if (!share_folder) return true;
  auto in = (*share_folder)->make_folders("in");
  if (!in) return true;
  const std::string id = base::new_uuid_v4();
  const std::string making = "." + id;
  // Removes the half-made folder and still answers true, since the answer only tells that
  // "--share" was there.
  auto drop = [&] {
    (void)files::remove_tree(**in, making);
    return true;
  };
  auto folder = (*in)->make_folder(making);
  if (!folder) return drop();

  std::vector<std::string> names;
  for (const fs::path& path : kept) {
    // Bytes that are not UTF-8 are replaced here, so the copy's name can differ from the source's;
    // item.json lists the copy's name.
    std::string name = base::utf8_lossy(path.filename().native());
    if (!is_plain_file_name(name)) continue;
    // Two chosen files of one name both go: the later one is numbered as the workspace would number it.
    for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
      name = numbered_name(base::utf8_lossy(path.filename().native()), n);
    if (!copy_into(writes, path, **folder, name)) return drop();
    names.push_back(std::move(name));
  }

  base::Json item = base::Json::object();
  // Empty when no list of workspaces can be read; read_shared_item then answers with kNoWorkspace.
  item["workspace"] = first_workspace_id(share->path);
  // The list may be empty, when every name was passed over; with a workspace set, the reader then
  // answers with kNothingToAdd.
  item["files"] = names;
  item["from"] = "send_to";
  if (!files::write_new_file(**folder, "item.json", base::to_compact(item))) return drop();
  // Our hold on the folder is given up before the folder is renamed.
  folder->reset();
  if ((*in)->rename_no_replace(making, **in, id)) return drop();
  return true;
}

std::expected<SharedItem, base::Refusal> read_shared_item(platform::FileWrites& writes, const fs::path& hand_off) {
  auto text = files::read_plain_file(writes, hand_off / "item.json");
  if (!text) return std::unexpected(base::Refusal(kUnreadableItem));
  auto item = base::parse_json_strict(*text);
  if (!item) return std::unexpected(base::Refusal(kUnreadableItem));
  SharedItem shared;
  shared.workspace = base::trim_white_space(base::text_member(*item, "workspace").value_or(""));
  if (shared.workspace.empty()) return std::unexpected(base::Refusal(kNoWorkspace));
  if (const base::Json* listed = base::member(*item, "files"); listed != nullptr && listed->is_array())
    for (const base::Json& name : *listed) {
      if (!name.is_string()) continue;
      const std::string& text_name = name.get_ref<const std::string&>();
      // The names come from a file on disk, so the rule is applied again: "../x" would otherwise
      // lead out of the hand-off folder.
      if (!is_plain_file_name(text_name)) continue;
      fs::path path = hand_off / text_name;
      // A listed file whose copy is missing or is a link is dropped without a word; only when none
      // is left is the whole item refused.
      if (is_plain_file_entry(path)) shared.files.push_back({text_name, std::move(path)});
    }
  if (shared.files.empty()) return std::unexpected(base::Refusal(kNothingToAdd));
  return shared;
}

}  // namespace dovrik::computer::share
