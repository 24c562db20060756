/*
 * Moves or renames one item between places beneath the granted folders without replacing anything.
 * Both ends are resolved first, then the receiving folder is opened, and the rename runs between
 * open folders rather than on path texts. Facts taken before and after the rename form the change
 * record, and the ledger entry is carried to the new path only once the rename has succeeded.
 */
#include "computer/member_files/move_files.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

std::string already_there(const Computer& computer, const fs::path& destination) {
  return fmt::format("{} already exists \u2014 nothing was moved.", computer.display_path(destination.native()));
}

}  // namespace

std::expected<Json, Refusal> move_files(Computer& computer, const std::vector<std::string>& folders,
                                        std::string_view from_text, std::string_view to_text) {
  DOVRIK_TRY(from, resolve_member_item(computer, folders, from_text, true));
  DOVRIK_TRY(to, resolve_member_item(computer, folders, to_text, false));
  // Moving a granted folder itself (or the home folder) would take the grant away with it.
  if (is_in_granted_folders(computer, folders, from->path))
    return std::unexpected(
        Refusal(fmt::format("{} is a folder they granted you \u2014 it is moved in this computer's own "
                            "file browser, not from here.",
                            computer.display_path(from->path.native()))));

  std::unique_ptr<platform::OpenFolder> into;
  fs::path destination;
  // The trailing slash decides the form, and blanks around the text do not hide it. Moving
  // "a/x.txt" to "b/" gives "b/x.txt"; moving it to "b/y.txt" opens "b" and uses the new name
  // "y.txt".
  if (base::trim_white_space(to_text).ends_with('/')) {
    auto made = open_member_folder(computer, *to, true);
    if (!made) return std::unexpected(Refusal(fmt::format("Could not make that folder: {}", made.error().message())));
    // The item's own last name becomes its name in the receiving folder, so a path without one
    // cannot be moved this way.
    if (!from->path.has_filename()) return std::unexpected(Refusal("Nothing to move."));
    into = std::move(*made);
    destination = to->path / from->path.filename();
  } else {
    auto made = open_member_holder(computer, *to, true);
    if (!made) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", made.error().message())));
    into = std::move(*made);
    destination = to->path;
  }
  const std::string to_name = destination.filename().string();
  // A lambda picks the folder-and-name form of file_facts; the same one reads the item before the
  // move and again at its new place.
  auto facts_of = [](const platform::OpenFolder& folder, const std::string& entry) {
    return file_facts(folder, entry);
  };
  auto before = move_member_item(computer, *from, *into, to_name, facts_of);
  // This error comes from the early look at the new name or from the rename itself, and both get
  // the same sentence.
  if (!before && before.error() == std::errc::file_exists)
    return std::unexpected(Refusal(already_there(computer, destination)));
  if (!before) return std::unexpected(Refusal(fmt::format("Could not move it: {}", before.error().message())));

  const std::string name = from->path.filename().string();
  // Keeps what was read under the old path valid under the new one, so a later edit there still
  // finds the digest it is checked against.
  move_seen(computer, from->path.native(), destination.native());
  Json witness = Json::array();
  // Null facts mean the item was not a plain file, for example a folder; the move still succeeds,
  // with an empty witness.
  if (!before->is_null()) {
    Json record = change_record(computer.display_path(destination.native()), *before, facts_of(*into, to_name));
    record["from"] = computer.display_path(from->path.native());
    witness.push_back(std::move(record));
  }
  Json answer = done_answer(fmt::format("Moved {} to {}.", name, computer.display_path(destination.native())),
                            act_record("moved", name, true));
  set_witness(answer, std::move(witness));
  return answer;
}

std::expected<Json, std::error_code> move_member_item(const Computer& computer, const MemberPath& from,
                                                      platform::OpenFolder& into, const std::string& to_name,
                                                      const EntryFacts& facts_of) {
  // Gives the clear error before the source is touched. Something may still appear at that name
  // afterwards, so the rename below refuses to replace as well.
  if (into.entry_info(to_name)) return std::unexpected(std::make_error_code(std::errc::file_exists));
  DOVRIK_TRY(holder, open_member_holder(computer, from, false));
  const std::string name = from.path.filename().string();
  // Must come before the rename, after which the old name no longer leads to the item.
  Json before = facts_of(**holder, name);
  if (std::error_code error = (*holder)->rename_no_replace(name, into, to_name)) return std::unexpected(error);
  return before;
}

}  // namespace dovrik::computer::member_files
