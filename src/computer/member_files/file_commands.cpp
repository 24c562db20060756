/*
 * Carries out the member's requests to move, rename, make, show and list items in the granted
 * folders. The workers resolve the given texts to items, refuse with a sentence what may not be
 * done, and then act through an opened folder, so the file system itself decides whether a name is
 * taken. The functions that answer in JSON wrap them: they take a snapshot of the settings, answer
 * at once when the feature is off, and turn results into answers. For moves and renames they hand
 * over the collected change records once the work is done.
 */
#include "computer/member_files/file_commands.h"

#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/answers.h"
#include "computer/member_files/list_files.h"
#include "computer/road/member_paths.h"
#include "computer/member_files/move_files.h"
#include "computer/path_text.h"
#include "shell/dialogs.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

bool is_folder(const Computer& computer, const fs::path& path) {
  auto info = computer.platform().files->info(path, true);
  return info && info->is_folder();
}

}  // namespace

// Source and destination are checked first alone and then as a pair, and nothing on the disk
// changes before move_member_item. With /g/a as the source, the destination /g/b gives the target
// /g/b/a, /g/a/c is refused as a move into itself, and /g is refused because the item is there
// already.
ItemResult move_one(Computer& computer, const std::vector<std::string>& folders, std::string_view text,
                    std::string_view destination) {
  auto source = road::resolve_member_item(computer, folders, text, true);
  if (!source) return std::unexpected(sentence_of(source.error()));
  // The settings name granted folders by path, so moving one would leave its grant pointing at a
  // place that is gone.
  if (road::is_in_granted_folders(computer, folders, source->path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is moved in this computer's own file browser."));
  auto folder = road::resolve_member_item(computer, folders, destination, true);
  if (!folder) return std::unexpected(sentence_of(folder.error()));
  if (!is_folder(computer, folder->path)) return std::unexpected(base::Refusal("That is not a folder."));
  if (path_starts_with(folder->path.native(), source->path.native()))
    return std::unexpected(base::Refusal("A folder cannot be moved into itself."));
  // The root of a volume has no last name, and joining an empty one to the destination would name
  // no new item.
  if (!source->path.has_filename()) return std::unexpected(base::Refusal("Nothing to move."));
  fs::path target = folder->path / source->path.filename();
  if (same_path(target.native(), source->path.native()))
    return std::unexpected(base::Refusal("It is already in that folder."));

  // Within the file system only, and never over an item that is there or appears there meanwhile.
  auto into = road::open_member_folder(computer, *folder);
  const std::string name = target.filename().native();
  // A folder that could not be opened and a move that failed both end up in `before`, so the
  // checks below serve either case. On success it holds what the change record is made from.
  auto before = into ? member_files::move_member_item(computer, *source, **into, name, road::unread_file_facts)
                     : std::unexpected(into.error());
  // Nothing above looks for an item at the target, so this error from the move is how a taken name
  // shows, with no gap between looking and moving.
  if (!before && before.error() == std::errc::file_exists)
    return std::unexpected(
        base::Refusal(fmt::format("{} is already there \u2014 nothing was moved.", display(computer, target))));
  if (!before)
    return std::unexpected(base::Refusal(fmt::format("It could not be moved: {}", before.error().message())));
  ItemDone done{display(computer, target), std::nullopt};
  done.record = road::change_record_from(display(computer, source->path), done.path, *before);
  return done;
}

// The new name is resolved as a whole path beside the old item, so it passes through the same
// resolution as a path the member typed: /g/a.txt renamed to b.txt resolves /g/b.txt. Both the
// name check and that resolution come before anything is touched.
ItemResult rename_item(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                       std::string_view name) {
  auto old_item = road::resolve_member_item(computer, folders, path, true);
  if (!old_item) return std::unexpected(sentence_of(old_item.error()));
  if (road::is_in_granted_folders(computer, folders, old_item->path))
    return std::unexpected(
        base::Refusal("That is a folder you granted dovrik \u2014 it is renamed in this computer's own file browser."));
  DOVRIK_TRY(checked, road::check_file_name(name));
  auto new_item =
      road::resolve_member_item(computer, folders, (old_item->path.parent_path() / *checked).native(), false);
  if (!new_item) return std::unexpected(sentence_of(new_item.error()));

  const std::string already =
      fmt::format("{} is already there \u2014 nothing was renamed.", display(computer, new_item->path));
  // The same item under another spelling of its name is no other item.
  if (new_item->exists && !same_path(new_item->path.native(), old_item->path.native()))
    return std::unexpected(base::Refusal(already));
  ItemDone done{display(computer, new_item->path), std::nullopt};
  // The very same spelling is a success without a record, since nothing changes. Where same_path
  // takes a.txt and A.txt for one item, that rename passes the check above and still goes on to
  // the move.
  if (new_item->path.native() == old_item->path.native()) return done;
  auto into = road::open_member_holder(computer, *new_item, false);
  auto before = into ? member_files::move_member_item(computer, *old_item, **into, new_item->path.filename().native(),
                                              road::unread_file_facts)
                     : std::unexpected(into.error());
  // An item can appear under the new name after `exists` was read; the member then gets the same
  // sentence as from the early check.
  if (!before && before.error() == std::errc::file_exists) return std::unexpected(base::Refusal(already));
  if (!before)
    return std::unexpected(base::Refusal(fmt::format("It could not be renamed: {}", before.error().message())));
  done.record = road::change_record_from(display(computer, old_item->path), done.path, *before);
  return done;
}

// Resolves the parent first and then the parent with the checked name added, so the result is
// judged as a path of its own. The early look at `exists` only gives a quick answer; the making
// itself settles whether the name was free.
ItemResult make_folder(Computer& computer, const std::vector<std::string>& folders, std::string_view parent,
                       std::string_view name) {
  auto folder = road::resolve_member_item(computer, folders, parent, true);
  if (!folder) return std::unexpected(sentence_of(folder.error()));
  if (!is_folder(computer, folder->path)) return std::unexpected(base::Refusal("That is not a folder."));
  DOVRIK_TRY(checked, road::check_file_name(name));
  auto target = road::resolve_member_item(computer, folders, (folder->path / *checked).native(), false);
  if (!target) return std::unexpected(sentence_of(target.error()));
  const std::string already = fmt::format("{} is already there.", display(computer, target->path));
  if (target->exists) return std::unexpected(base::Refusal(already));
  // Made beneath the grant's descriptor, never through a link, and never where anything has come meanwhile.
  auto holder = road::open_member_holder(computer, *target, false);
  // Only the last name is handed over, because the holder is already the opened parent folder.
  auto made = holder ? (*holder)->make_folder(target->path.filename().native()) : std::unexpected(holder.error());
  if (!made && made.error() == std::errc::file_exists) return std::unexpected(base::Refusal(already));
  if (!made)
    return std::unexpected(base::Refusal(fmt::format("The folder could not be made: {}", made.error().message())));
  return ItemDone{display(computer, target->path), std::nullopt};
}

// A dialog that failed and one closed without a folder both give nullopt, so callers cannot tell
// them apart and treat either as a cancelled choice.
std::optional<fs::path> choose_destination(const shell::App& app) {
  auto picked = app.dialogs().pick_folder({});
  if (!picked || !std::holds_alternative<fs::path>(*picked)) return std::nullopt;
  return std::get<fs::path>(*picked);
}

// Moves the paths one by one, each standing alone: a refusal neither stops the later ones nor
// undoes the earlier. `ok` therefore says only that the command ran, and the caller must read
// `moved` and `refused` for the outcome of each path.
Json computer_move(const shell::App& app, Computer& computer, const std::vector<std::string>& paths,
                   const std::optional<std::string>& to, const std::optional<std::string>& workspace) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off();
  std::string destination;
  // A blank destination counts as none given and opens the dialog.
  if (to && !base::trim_white_space(*to).empty()) {
    destination = *to;
  } else {
    // The dialog's result arrives wrapped in a second optional; value_or folds a wait that gave
    // nothing into the same nullopt as a cancelled dialog.
    auto chosen = app.runtime().wait_blocking([app] { return choose_destination(app); }).value_or(std::nullopt);
    if (!chosen) return cancelled("moved");
    destination = chosen->native();
  }

  Json out = Json::object();
  out["ok"] = true;
  out["moved"] = Json::array();
  out["refused"] = Json::array();
  Json changes = Json::array();
  for (const std::string& path : kept_paths(paths)) {
    // item_answer gets the one shared `changes` array on every round, so a move of many items is
    // reported once, after the loop.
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
  // Despite its name, `error` is the outcome of the call: it tests false on failure, and only then
  // does it hold a sentence to pass on.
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
  // make_folder gives no change record, and unlike a move or rename this command reports nothing;
  // `changes` is here because item_answer takes it.
  return item_answer(make_folder(computer, settings.folders, parent, name), changes);
}

Json computer_list(Computer& computer, const std::string& path) {
  Config settings = computer.config_snapshot();
  Json out = Json::object();
  // Set to false up front, so both early returns are refusals that need only add their `reason`;
  // it turns true once the entries are there.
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
