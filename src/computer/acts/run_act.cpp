#include "computer/acts/run_act.h"

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/app_guards.h"
#include "computer/acts/copy_files.h"
#include "computer/acts/executor_helpers.h"
#include "computer/acts/list_files.h"
#include "computer/acts/member_paths.h"
#include "computer/acts/move_files.h"
#include "computer/acts/read_file.h"
#include "computer/acts/write_file.h"
#include "computer/computer.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/frame/frame_registry.h"

namespace dovrik::computer::acts {
namespace {

// A handler's result: its answer, or the refusal the runner turns into one.
using ActOutcome = std::expected<Json, StatusText>;

// What a handler is handed: the act and the settings copied once for the whole act.
struct RunContext {
  Computer& computer;
  const Config& settings;
  const Json& act;
  const Json& arguments;  // an object; an act without one behaves as having none
  std::string kind;       // file_kind of the trimmed `path`
};

bool has_argument(const RunContext& c, std::string_view key) { return base::member(c.arguments, key) != nullptr; }

std::string trimmed_argument(const RunContext& c, std::string_view key) {
  auto text = base::text_member(c.arguments, key);
  return text ? std::string(base::trim_white_space(*text)) : std::string();
}

bool is_iwork_kind(std::string_view kind) { return kind == "key" || kind == "pages" || kind == "numbers"; }

std::string text_argument(const RunContext& c, std::string_view key) {
  return base::text_member(c.arguments, key).value_or("");
}

// Pictures and recordings, which other readers than the text reader take.
bool is_seen_or_heard_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 20> kinds = {
      "png", "jpg", "jpeg", "gif", "tif", "tiff", "bmp", "webp", "heic", "mp3",
      "m4a", "wav", "aif",  "aiff", "aac", "caf",  "flac", "mp4", "m4v",  "mov"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A handler whose family is not built yet.
ActOutcome not_landed(const RunContext&) { return not_reached_answer(); }

ActOutcome read_file_road(const RunContext& c) {
  if (trimmed_argument(c, "part") == "history") return not_landed(c);  // previous_versions_note
  if (!trimmed_argument(c, "part").empty()) return not_landed(c);  // read_kept_part
  // read_iwork_act, read_picture_act, read_recording_act
  if (is_iwork_kind(c.kind) || is_seen_or_heard_kind(c.kind)) return not_landed(c);
  return read_text_file(c.computer, c.settings.folders, text_argument(c, "path"));
}

ActOutcome list_files_act(const RunContext& c) {
  return list_files(c.computer, c.settings.folders, text_argument(c, "path"));
}

ActOutcome write_file_act(const RunContext& c) {
  return write_file(c.computer, c.settings.folders, text_argument(c, "path"), text_argument(c, "text"));
}

ActOutcome move_files_act(const RunContext& c) {
  return move_files(c.computer, c.settings.folders, text_argument(c, "from"), text_argument(c, "to"));
}

ActOutcome copy_files_act(const RunContext& c) {
  return copy_files(c.computer, c.settings.folders, text_argument(c, "from"), text_argument(c, "to"));
}

ActOutcome edit_file_road(const RunContext& c) {
  if (has_argument(c, "set")) return not_landed(c);  // set_details
  if (is_iwork_kind(c.kind)) return not_landed(c);   // edit_iwork_document
  if (c.kind == "pdf") return not_landed(c);         // edit_pdf
  return std::unexpected(StatusText(
      "Only a Word, Excel or PowerPoint file, a PDF, or on a Mac a Keynote, Pages or Numbers file, is changed this "
      "way; a text file is written whole with ComputerWriteFile."));
}

ActOutcome trash_act(const RunContext& c) {
  return files_for_good::trash_item(c.computer, c.settings.folders, text_argument(c, "path"));
}

ActOutcome restore_road(const RunContext& c) {
  if (has_argument(c, "part")) return not_landed(c);  // previous_versions_reply
  return files_for_good::restore_item(c.computer, text_argument(c, "path"));
}

// Known, but performed by the executor's own branches.
ActOutcome not_performed_here(const RunContext& c) {
  return std::unexpected(
      fmt::format("{} is not an act this computer performs.", base::text_member(c.act, "name").value_or("")));
}

struct KnownAct {
  std::string_view name;
  ActOutcome (*handle)(const RunContext&);
};

// The act names this computer knows, in lookup order, each with its handler.
constexpr std::array<KnownAct, 31> kKnownActs = {{
    {"ComputerFiles", list_files_act},
    {"ComputerReadFile", read_file_road},
    {"ComputerWriteFile", write_file_act},
    {"ComputerSaveFile", not_performed_here},
    {"ComputerEditFile", edit_file_road},
    {"ComputerSee", not_landed},  // see_whole, see_slide
    {"ComputerMove", move_files_act},
    {"ComputerCopy", copy_files_act},
    {"ComputerUploadFile", not_performed_here},
    {"ComputerFind", not_landed},  // find_files
    {"ComputerOpen", not_landed},  // open_in_folder, open_item
    {"ComputerSave", not_landed},  // save_document
    {"ComputerReload", not_landed},  // reload_file
    {"ComputerQuit", not_landed},  // quit_app
    {"ComputerApps", not_landed},  // list_apps
    {"AppSee", not_landed},  // see_app
    {"AppRead", not_landed},  // read_app
    {"AppAct", not_landed},  // act_in_app
    {"CodeRun", not_performed_here},
    {"CodeSignIn", not_performed_here},
    {"ProgramRead", not_performed_here},
    {"ProgramInstall", not_performed_here},
    {"ProgramRemove", not_performed_here},
    {"FontRead", not_performed_here},
    {"FontInstall", not_performed_here},
    {"FontRemove", not_performed_here},
    {"ComputerTrash", trash_act},
    {"ComputerRestore", restore_road},
    {"ComputerErase", not_landed},  // erase_for_good
    {"CodeRead", not_performed_here},
    {"CodeStop", not_performed_here},
}};

const KnownAct* find_known_act(const Json& act) {
  const Json* name = base::member(act, "name");
  if (name == nullptr || !name->is_string()) return nullptr;
  for (const KnownAct& known : kKnownActs)
    if (known.name == name->get_ref<const std::string&>()) return &known;
  return nullptr;
}

// Holds an act aimed at an app while the member works in it; may give a claim held for the whole act.
PausedGate paused_gate(const RunContext& c, std::string_view name) {
  std::optional<RunningApp> app;
  if (name == "AppAct" || name == "AppSee" || name == "AppRead") {
    auto named = resolve_named_app(c.computer, base::text_member(c.arguments, "app").value_or(""));
    if (named) app = std::move(*named);
  } else if ((name == "ComputerReadFile" || name == "ComputerEditFile") && is_iwork_kind(c.kind) &&
             !has_argument(c, "part") && !has_argument(c, "set")) {
    app = app_with_file_open(c.computer, base::text_member(c.arguments, "path").value_or(""));
  }
  if (!app) return std::nullopt;
  return paused_answer(c.computer, c.act, *app);
}

}  // namespace

Json switched_off_answer() { return refusal_answer(status_text("off", kSwitchedOffSentence)); }

Json not_reached_answer() { return refusal_answer(status_text("no_means", kNotReachedSentence)); }

Json run_act(Computer& computer, const Json& act) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off_answer();

  static const Json kNoArguments = Json::object();
  const Json* arguments = base::member(act, "arguments");
  if (arguments == nullptr || !arguments->is_object()) arguments = &kNoArguments;
  std::string path = base::text_member(*arguments, "path").value_or("");
  RunContext context{computer, settings, act, *arguments, file_kind(base::trim_white_space(path))};

  const KnownAct* known = find_known_act(act);
  if (known == nullptr) return not_reached_answer();

  PausedGate gate = paused_gate(context, known->name);
  if (!gate) return refusal_answer(gate.error());
  std::optional<frame::FrameClaim> claim = std::move(*gate);

  ActOutcome outcome = known->handle(context);
  if (claim) frame::release_frame_claim(*claim);
  return outcome ? std::move(*outcome) : refusal_answer(outcome.error());
}

}  // namespace dovrik::computer::acts
