/*
 * Carries out the member's request to move items to the bin: one question covers the whole batch,
 * then each item is moved on its own and listed as trashed or refused. A single move resolves the
 * path within the granted folders, holds the parent folder open, and notes the file's facts before
 * moving it. The changes gathered along the way are reported together at the end.
 */
#include "computer/files_for_good/trash_commands.h"

#include <fmt/format.h>

#include "computer/files_for_good/recycle_moves.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/questions.h"
#include "computer/road/answers.h"
#include "computer/road/member_paths.h"
#include "base/try.h"

namespace dovrik::computer::commands {
namespace {

using base::Json;

// The label of the trash question: the one item's name, or how many there are.
std::string trash_label(const std::vector<std::string>& paths) {
  if (paths.size() != 1) return fmt::format("{} items", paths.size());
  // Trailing slashes go first, or the name after the last slash would be empty: "/srv/docs/"
  // becomes "/srv/docs" and then "docs".
  std::string_view text = paths.front();
  while (text.ends_with('/')) text.remove_suffix(1);
  std::size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  return fmt::format("\u201c{}\u201d", text);
}

}  // namespace

ItemResult trash_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text) {
  auto item = road::resolve_member_item(computer, folders, text, true);
  if (!item) return std::unexpected(sentence_of(item.error()));
  const std::filesystem::path& path = item->path;
  // Items inside a grant may go, but not the granted folder itself.
  if (road::is_in_granted_folders(computer, folders, path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is not moved to the Trash from here."));
  // Through its folder held open beneath the grant, so that a folder on the way turned into a link moves nothing else.
  auto holder = road::open_member_holder(computer, *item, false);
  if (!holder) return std::unexpected(base::Refusal(files_for_good::kNotMovedToBin));
  // Must be read before the move, while the name still exists in this folder. Null facts leave the
  // result without a change record.
  Json before = road::unread_file_facts(**holder, path.filename().native());
  DOVRIK_TRY_DO(files_for_good::move_to_recycle_bin(*computer.platform().recycle_bin, **holder, path));
  ItemDone done{display(computer, path), std::nullopt};
  if (!before.is_null()) {
    Json record = road::change_record(done.path, std::move(before), nullptr);
    record["gone"] = true;
    done.record = std::move(record);
  }
  return done;
}

bool trash_question(const shell::App& app, const std::string& title, const std::string& message,
                    std::string_view bin_name) {
  return ask_member(app, title, message, fmt::format("Move to {}", bin_name), "Cancel", kTrashQuestionTimeOut);
}

Json computer_trash(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                    const std::optional<std::string>& workspace) {
  // One copy of the settings serves the switch check and the folders for the whole batch.
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  std::vector<std::string> kept = kept_paths(paths);
  Json out = Json::object();
  out["ok"] = true;
  out["trashed"] = Json::array();
  out["refused"] = Json::array();
  // With no paths kept, the empty result is returned without asking the member.
  if (kept.empty()) return out;

  const std::string bin(files_for_good::kBinName);
  std::string title = fmt::format("Move {} to the {}?", trash_label(kept), bin);
  std::string message = fmt::format(
      "It leaves its folder on this computer and goes to the {}, where you can take it back out. Nothing is deleted.",
      bin);
  // The question runs through the runtime while this call waits; if no answer comes back, it
  // counts as a no and nothing is moved.
  bool confirmed = app.runtime()
                       .wait_blocking([app, title, message, bin] { return trash_question(app, title, message, bin); })
                       .value_or(false);
  if (!confirmed) return cancelled("trashed");

  Json changes = Json::array();
  // A refused item does not stop the rest, so the result can fill both lists.
  for (const std::string& path : kept) {
    Json answer = item_answer(trash_one(computer, settings.folders, path), changes);
    if (answer["ok"] == true) out["trashed"].push_back(path);
    else out["refused"].push_back(refused_entry(path, answer));
  }
  report_own_change(app.runtime(), computer, workspace, "Moved to the Trash", std::move(changes));
  return out;
}

}  // namespace dovrik::computer::commands
