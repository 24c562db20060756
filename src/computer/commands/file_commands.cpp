/*
 * Carries out the page's file acts: trashing, moving, renaming, making, listing and showing items
 * in the member's folders. Each command first takes a config snapshot and stops if the computer is
 * switched off; paths are then resolved against the snapshot's folders before anything is touched.
 * The functions for a single item return an ItemResult, which item_answer turns into JSON while
 * gathering change records, and report_own_change sends those to the server in a task. Trash and
 * move take many paths and answer for each one, so one refusal does not stop the rest.
 */
#include "computer/commands/file_commands.h"

#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/answers.h"
#include "computer/member_files/list_files.h"
#include "computer/road/member_paths.h"
#include "computer/server/notes.h"
#include "computer/files_for_good/recycle_moves.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/member_files/move_files.h"
#include "computer/path_text.h"
#include "computer/questions.h"
#include "shell/dialogs.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

Json switched_off() { return command_answer(base::Refusal(kSwitchOnFirst)); }

// The member's own no is not an error: ok stays true, both lists are empty and the cancelled key
// marks it. `list` is the key the command fills on success, such as "moved".
Json cancelled(std::string_view list) {
  Json out = Json::object();
  out["ok"] = true;
  out[std::string(list)] = Json::array();
  out["refused"] = Json::array();
  out["cancelled"] = true;
  return out;
}

// Keeps the first kMostPathsPerRun paths in their order. The callers loop over this list alone, so
// later paths are neither acted on nor named in the answer. The min keeps the end iterator inside
// a shorter or empty list.
std::vector<std::string> kept_paths(const std::vector<std::string>& paths) {
  return {paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), kMostPathsPerRun))};
}

// Meant for an answer that item_answer made from a refusal, since it reads that answer's why and
// reason; both callers look at ok first. The path is the text as the page sent it, so the page can
// match the entry to its request.
Json refused_entry(const std::string& path, const Json& answer) {
  Json out = Json::object();
  out["path"] = path;
  out["why"] = answer["why"];
  out["reason"] = answer["reason"];
  return out;
}

// The label of the trash question: the one item's name, or how many there are.
std::string trash_label(const std::vector<std::string>& paths) {
  if (paths.size() != 1) return fmt::format("{} items", paths.size());
  std::string_view text = paths.front();
  while (text.ends_with('/')) text.remove_suffix(1);
  std::size_t slash = text.rfind('/');
  // "/a/Docs/" has lost its last slash by now, and the cut after the remaining one leaves "Docs".
  // Without the stripping the name would come out empty.
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  return fmt::format("\u201c{}\u201d", text);
}

std::string display(const Computer& computer, const fs::path& path) { return computer.display_path(path.native()); }

bool is_folder(const Computer& computer, const fs::path& path) {
  auto info = computer.platform().files->info(path, true);
  return info && info->is_folder();
}

// A plain file's size and time as the member's own records keep them, its content unread.
Json unread_facts(const platform::OpenFolder& folder, const std::string& name) {
  auto info = folder.entry_info(name);
  if (!info || !info->is_file()) return nullptr;
  Json out = Json::object();
  out["sha256"] = nullptr;
  out["bytes"] = info->size;
  out["modified"] = road::utc_text(info->modified);
  return out;
}

// An act's refusal as these commands answer it: the sentence under the general word, as the page knows no
// other word from them.
base::Refusal sentence_of(const base::Refusal& refusal) { return base::Refusal(refusal.sentence); }

}  // namespace

// Adds to `changes` only when the act succeeded and left a record, so a refused item, or a rename
// to the very same name, brings nothing to report.
Json item_answer(const ItemResult& result, Json& changes) {
  Json out = Json::object();
  if (!result) return command_answer(result.error());
  if (result->record) changes.push_back(*result->record);
  out["ok"] = true;
  out["path"] = result->path;
  return out;
}

void report_own_change(base::Runtime& runtime, const Computer& computer, const std::optional<std::string>& workspace,
                       std::string_view account, Json changes) {
  Config settings = computer.config_snapshot();
  // Without a pairing there is no server to tell, and without records there is nothing to say.
  // Both end quietly, so callers can call this after every run, even one where all was refused.
  if (!settings.pairing || !changes.is_array() || changes.empty()) return;
  server::ServerAccess access{settings.pairing->api, settings.pairing->token};
  // The task can outlive this call, so the lambda owns all it needs: account is copied into a
  // string because the text behind a string_view may be gone by then. The lambda is mutable so
  // that changes can be moved on.
  runtime.spawn([access = std::move(access), machine = settings.machine, workspace, account = std::string(account),
                 changes = std::move(changes)](std::stop_token stop) mutable {
    server::tell_own(access, machine, std::move(changes), workspace, account, std::move(stop));
  });
}

ItemResult trash_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text) {
  auto path = road::resolve_member_path(computer, folders, text, true);
  if (!path) return std::unexpected(sentence_of(path.error()));
  if (road::is_in_granted_folders(computer, folders, *path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is not moved to the Trash from here."));
  // The facts are read before the move, as the item is no longer at this path afterwards. Null
  // facts mean no record, so such an item goes to the bin without a report.
  Json before = road::file_facts_unhashed(*path);
  DOVRIK_TRY(moved, files_for_good::move_to_recycle_bin(*computer.platform().recycle_bin, *path));
  ItemDone done{display(computer, *path), std::nullopt};
  if (!before.is_null()) {
    Json record = road::change_record(done.path, std::move(before), nullptr);
    record["gone"] = true;
    done.record = std::move(record);
  }
  return done;
}

ItemResult move_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text,
                    std::string_view destination) {
  auto source = road::resolve_member_item(computer, folders, text, true);
  if (!source) return std::unexpected(sentence_of(source.error()));
  if (road::is_in_granted_folders(computer, folders, source->path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is moved in this computer's own file browser."));
  auto folder = road::resolve_member_item(computer, folders, destination, true);
  if (!folder) return std::unexpected(sentence_of(folder.error()));
  if (!is_folder(computer, folder->path)) return std::unexpected(base::Refusal("That is not a folder."));
  // The destination is the first argument: moving /a/b into /a/b/c is refused because the
  // destination lies beneath the source.
  if (path_starts_with(folder->path.native(), source->path.native()))
    return std::unexpected(base::Refusal("A folder cannot be moved into itself."));
  if (!source->path.has_filename()) return std::unexpected(base::Refusal("Nothing to move."));
  // Source /a/x.txt and folder /b give /b/x.txt. With folder /a the target is the source itself,
  // which the next check refuses.
  fs::path target = folder->path / source->path.filename();
  if (same_path(target.native(), source->path.native()))
    return std::unexpected(base::Refusal("It is already in that folder."));

  // Within the file system only, and never over an item that is there or appears there meanwhile.
  auto into = road::open_member_folder(computer, *folder);
  const std::string name = target.filename().native();
  // A failure to open the destination is put into `before` as well, so the checks below cover both
  // steps. On success it holds the source's earlier facts for the change record.
  auto before = into ? member_files::move_member_item(computer, *source, **into, name, unread_facts)
                     : std::unexpected(into.error());
  if (!before && before.error() == std::errc::file_exists)
    return std::unexpected(
        base::Refusal(fmt::format("{} is already there \u2014 nothing was moved.", display(computer, target))));
  if (!before)
    return std::unexpected(base::Refusal(fmt::format("It could not be moved: {}", before.error().message())));
  ItemDone done{display(computer, target), std::nullopt};
  done.record = road::change_record_from(display(computer, source->path), done.path, *before);
  return done;
}

ItemResult rename_item(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                       std::string_view name) {
  auto old_item = road::resolve_member_item(computer, folders, path, true);
  if (!old_item) return std::unexpected(sentence_of(old_item.error()));
  if (road::is_in_granted_folders(computer, folders, old_item->path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is renamed in this computer's own file browser."));
  DOVRIK_TRY(checked, road::check_file_name(name));
  // The last argument is false because the new path normally does not exist yet; `exists` then
  // tells whether something already holds the name.
  auto new_item =
      road::resolve_member_item(computer, folders, (old_item->path.parent_path() / *checked).native(), false);
  if (!new_item) return std::unexpected(sentence_of(new_item.error()));

  const std::string already =
      fmt::format("{} is already there \u2014 nothing was renamed.", display(computer, new_item->path));
  // The same item under another spelling of its name is no other item.
  if (new_item->exists && !same_path(new_item->path.native(), old_item->path.native()))
    return std::unexpected(base::Refusal(already));
  ItemDone done{display(computer, new_item->path), std::nullopt};
  // An unchanged name is a success with no move and no record. A name that same_path takes for the
  // old one, though its text differs, got past the check above and is still moved, so that the new
  // spelling takes effect.
  if (new_item->path.native() == old_item->path.native()) return done;
  auto into = road::open_member_holder(computer, *new_item, false);
  auto before = into ? member_files::move_member_item(computer, *old_item, **into, new_item->path.filename().native(),
                                              unread_facts)
                     : std::unexpected(into.error());
  // `exists` told of the moment of resolving only; an item that came since shows up here as
  // file_exists and gets the same sentence.
  if (!before && before.error() == std::errc::file_exists) return std::unexpected(base::Refusal(already));
  if (!before)
    return std::unexpected(base::Refusal(fmt::format("It could not be renamed: {}", before.error().message())));
  done.record = road::change_record_from(display(computer, old_item->path), done.path, *before);
  return done;
}

ItemResult make_folder(Computer& computer, const std::vector<std::string>& folders, std::string_view parent,
                       std::string_view name) {
  auto folder = road::resolve_member_item(computer, folders, parent, true);
  if (!folder) return std::unexpected(sentence_of(folder.error()));
  if (!is_folder(computer, folder->path)) return std::unexpected(base::Refusal("That is not a folder."));
  // The name is checked before the join, because std::filesystem drops the left side when the
  // right one is absolute: /a joined with /x is just /x.
  DOVRIK_TRY(checked, road::check_file_name(name));
  auto target = road::resolve_member_item(computer, folders, (folder->path / *checked).native(), false);
  if (!target) return std::unexpected(sentence_of(target.error()));
  const std::string already = fmt::format("{} is already there.", display(computer, target->path));
  if (target->exists) return std::unexpected(base::Refusal(already));
  // Made beneath the grant's descriptor, never through a link, and never where anything has come meanwhile.
  auto holder = road::open_member_holder(computer, *target, false);
  auto made = holder ? (*holder)->make_folder(target->path.filename().native()) : std::unexpected(holder.error());
  if (!made && made.error() == std::errc::file_exists) return std::unexpected(base::Refusal(already));
  if (!made)
    return std::unexpected(base::Refusal(fmt::format("The folder could not be made: {}", made.error().message())));
  // A new folder leaves no change record, so computer_new_folder has nothing to report and needs
  // no handle of the shell.
  return ItemDone{display(computer, target->path), std::nullopt};
}

bool trash_question(const shell::App& app, const std::string& title, const std::string& message,
                    std::string_view bin_name) {
  return ask_member(app, title, message, fmt::format("Move to {}", bin_name), "Cancel", kTrashQuestionTimeOut);
}

std::optional<fs::path> choose_destination(const shell::App& app) {
  auto picked = app.dialogs().pick_folder({});
  if (!picked || !std::holds_alternative<fs::path>(*picked)) return std::nullopt;
  return std::get<fs::path>(*picked);
}

Json computer_trash(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                    const std::optional<std::string>& workspace) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  // The cut comes before the question, so the number of items the member confirms is the number
  // acted on. With no paths at all the command answers without asking.
  std::vector<std::string> kept = kept_paths(paths);
  Json out = Json::object();
  out["ok"] = true;
  out["trashed"] = Json::array();
  out["refused"] = Json::array();
  if (kept.empty()) return out;

  const std::string bin(files_for_good::kBinName);
  std::string title = fmt::format("Move {} to the {}?", trash_label(kept), bin);
  std::string message = fmt::format(
      "It leaves its folder on this computer and goes to the {}, where you can take it back out. Nothing is deleted.",
      bin);
  // A wait that ends without a value counts as a no, so items are moved only after a yes.
  bool confirmed = app.runtime()
                       .wait_blocking([app, title, message, bin] { return trash_question(app, title, message, bin); })
                       .value_or(false);
  if (!confirmed) return cancelled("trashed");

  Json changes = Json::array();
  for (const std::string& path : kept) {
    // A refused path is listed and the loop goes on. The outer ok says only that the run took
    // place, even if every path was refused.
    Json answer = item_answer(trash_one(computer, settings.folders, path), changes);
    if (answer["ok"] == true) out["trashed"].push_back(path);
    else out["refused"].push_back(refused_entry(path, answer));
  }
  report_own_change(app.runtime(), computer, workspace, "Moved to the Trash", std::move(changes));
  return out;
}

Json computer_move(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                   const std::optional<std::string>& to, const std::optional<std::string>& workspace) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  std::string destination;
  // A `to` made of white space alone counts as absent and opens the folder picker. The trimming
  // serves this test only: a destination that passes is used as it was sent.
  if (to && !base::trim_white_space(*to).empty()) {
    destination = *to;
  } else {
    // The outer optional is empty when the wait gave nothing, the inner one when no folder was
    // picked; value_or folds both into one cancel.
    auto chosen = app.runtime().wait_blocking([app] { return choose_destination(app); }).value_or(std::nullopt);
    if (!chosen) return cancelled("moved");
    // A picked folder gets no special treatment: move_one resolves it against settings.folders
    // just like one the page named.
    destination = chosen->native();
  }

  Json out = Json::object();
  out["ok"] = true;
  out["moved"] = Json::array();
  out["refused"] = Json::array();
  Json changes = Json::array();
  for (const std::string& path : kept_paths(paths)) {
    Json answer = item_answer(move_one(computer, settings.folders, path, destination), changes);
    if (answer["ok"] == true) out["moved"].push_back(Json{{"from", path}, {"path", answer["path"]}});
    else out["refused"].push_back(refused_entry(path, answer));
  }
  report_own_change(app.runtime(), computer, workspace, "Moved in dovrik", std::move(changes));
  return out;
}

Json computer_reveal(Computer& computer, const std::string& path) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  auto resolved = road::resolve_member_path(computer, settings.folders, path, true);
  if (!resolved) return command_answer(sentence_of(resolved.error()));
  if (!computer.platform().file_browser)
    return command_answer(base::Refusal("No file browser can be reached on this computer."));
  // `error` holds the result of the call and tests true on success; the refusal's text is taken
  // from it only when it tests false.
  if (auto error = computer.platform().file_browser->show_item(*resolved); !error)
    return command_answer(base::Refusal(error.error()));
  return Json{{"ok", true}};
}

Json computer_rename(const shell::App& app, Computer& computer, const std::string& path, const std::string& name,
                     const std::optional<std::string>& workspace) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  Json changes = Json::array();
  Json answer = item_answer(rename_item(computer, settings.folders, path, name), changes);
  report_own_change(app.runtime(), computer, workspace, "Renamed in dovrik", std::move(changes));
  return answer;
}

Json computer_new_folder(Computer& computer, const std::string& parent, const std::string& name) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  Json changes = Json::array();
  return item_answer(make_folder(computer, settings.folders, parent, name), changes);
}

// Failures here carry ok and reason alone, without command_answer: "off" is a fixed word for a
// switched-off computer, and otherwise the reason is the refusal's own sentence.
Json computer_list(Computer& computer, const std::string& path) {
  Config settings = computer.config_snapshot();
  Json out = Json::object();
  out["ok"] = false;
  if (!settings.enabled) {
    out["reason"] = "off";
    return out;
  }
  auto entries = member_files::list_folder(computer, settings.folders, path);
  if (!entries) {
    out["reason"] = entries.error().sentence;
    return out;
  }
  out["ok"] = true;
  out["entries"] = std::move(*entries);
  return out;
}

}  // namespace dovrik::computer::commands
