/*
 * Maps each act on the member's files to its handler, and chooses which reader or editor takes a
 * file. rows() gives the table: most entries unpack their arguments and call one function, while
 * reading, editing and opening have handlers of their own that run on the act's task. Reading and
 * editing first ask whether the server's engine takes the file; if not, they hand a runner to
 * run_on_worker, and its road goes on by the file's kind. Computer, settings, kind, arguments and
 * stop signal all travel in the ActContext.
 */
#include "computer/member_files/rows.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/try.h"
#include "computer/member_files/kept_part.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/details/file_details.h"
#include "computer/looks/looks.h"
#include "computer/looks/picture_words.h"
#include "computer/member_files/copy_files.h"
#include "computer/member_files/find_files.h"
#include "computer/member_files/list_files.h"
#include "computer/member_files/move_files.h"
#include "computer/member_files/open_items.h"
#include "computer/member_files/read_file.h"
#include "computer/member_files/save_reload.h"
#include "computer/member_files/workspace_open.h"
#include "computer/member_files/upload_act.h"
#include "computer/member_files/write_file.h"
#include "computer/member_files/office_engine.h"
#include "computer/office/iwork_docs.h"
#include "computer/pdf/pdf_edit.h"
#include "computer/pdf/pdf_read.h"
#include "computer/road/gates.h"
#include "computer/road/member_paths.h"
#include "computer/services.h"

namespace dovrik::computer::member_files {
namespace {

template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
  // The comparison is exact, letter case included, so the lists below match only kinds given in
  // lower case and without a dot.
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_iwork_kind(std::string_view kind) { return kind == "key" || kind == "pages" || kind == "numbers"; }

// Recordings, which, like pictures, other readers than the text reader take.
bool is_recording_kind(std::string_view kind) {
  // Sound and film stand in one list because both get the same refusal in read_file_road.
  static constexpr std::array<std::string_view, 11> kinds = {"mp3", "m4a", "wav", "aif", "aiff", "aac",
                                                             "caf", "flac", "mp4", "m4v", "mov"};
  return among(kind, kinds);
}

// The path is trimmed before its kind is taken, so "plan.docx " with a trailing space is judged as
// "plan.docx".
std::string trimmed_path_kind(const Act& act) { return file_kind(read(act, arg::Trimmed{"path"})); }

// An Office road answers while switched off with the sentence alone; this computer's own road gives the reason.
ActAnswer office_engine_road(ActContext& c, bool is_edit) {
  // The read and edit rows leave the switched-off answer to their handlers, so this gate has to
  // come before the engine is asked for anything.
  if (auto off = road::off_gate(c, road::OffAnswer::sentence_only)) return std::move(*off);
  return member_files::office_engine_act(c, is_edit);
}

// The apps' scripting, polled through the act's clock.
office::ScriptRunner script_runner(ActContext& c) { return {c.computer.platform().programs.get(), &c.clock()}; }

// A whole write's text is read where it stands in the act, never copied: it may be hundreds of megabytes.
std::string_view text_in_place(const Act& act, std::string_view key) {
  // The view points into the act's own arguments, so it holds only while they live unchanged. A
  // missing value, or one that is not a string, gives an empty view.
  const Json* value = act.argument(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

// The order of the checks decides who reads: history first, then an entry inside an archive, then
// pictures and recordings, then iWork documents, and the text reader takes whatever is left.
ActAnswer read_file_road(ActContext& c, std::string path, std::string part) {
  // The note on earlier versions is returned through the error side of the answer, and the file's
  // words are not read for it.
  if (part == "history")
    return std::unexpected(member_files::previous_versions_note(c.computer, c.settings.folders, path));
  // Asked before c.kind is looked at, so a kept part goes to its own reader even where the kind
  // would have sent it to the pictures.
  if (member_files::names_archive_entry(c.computer, c.settings.folders, c.act.arguments))
    return to_answer(member_files::read_kept_part(c.computer, script_runner(c), c.settings.folders, c.act.arguments));
  if (is_picture_kind(c.kind) || is_recording_kind(c.kind)) {
    // The path is resolved before a recording is turned down, so a path that cannot be resolved
    // gets its own refusal rather than the sentence about recordings.
    DOVRIK_TRY(item, resolve_member_item(c.computer, c.settings.folders, path, true));
    if (is_recording_kind(c.kind)) return std::unexpected(looks::recording_not_heard(item->path));
    auto file = looks::take_member_file(c.computer, *item);
    // A folder can carry a picture's ending, such as one named "trip.png". It gets its own
    // sentence instead of the system's error text.
    if (!file && file.error() == std::errc::is_a_directory)
      return std::unexpected(
          Refusal(fmt::format("{} is a folder, not a picture.", archive::file_name_text(item->path))));
    if (!file) return std::unexpected(Refusal(fmt::format("Could not read it: {}", file.error().message())));
    return to_answer(looks::read_picture_words(c.computer, *file));
  }
  if (is_iwork_kind(c.kind)) return office::read_iwork_act(c.computer, script_runner(c), c.settings.folders, path);
  return to_answer(read_text_file(c.computer, c.settings.folders, path));
}

const ActHandler& runner_read() {
  // Built on the first call and kept for the program's life, so the pointer given to run_on_worker
  // stays valid however long the worker takes.
  static const ActHandler handler = runs(read_file_road, arg::Text{"path"}, arg::Trimmed{"part"});
  return handler;
}

// A whole read of a file is told its details, and a PDF's form after the note; the form is parsed on a
// blocking worker, never on the act's task.
ActAnswer read_file_act(ActContext& c) {
  // Both ways end in one Json, a refusal included, so the steps below need not know which reader
  // answered.
  Json answer = office_engine_reads(c.act) ? answer_of(office_engine_road(c, false))
                                           : road::run_on_worker(c, PausedRule::open_document, &runner_read());
  answer = details::attach_file_details(c.computer, c.act.arguments, std::move(answer));
  // An answer this check rules out is returned at once, without a second trip to a worker.
  if (!pdf::may_concern_pdf_read(c.act, answer)) return answer;
  // The answer is moved into the worker's call below, so a copy is kept first. If the worker gives
  // nothing back, the member still gets the read, only without the form.
  Json unchanged = answer;
  auto with_form = c.blocking([&c, answer = std::move(answer)]() mutable {
    return pdf::add_pdf_form_to_read(c.computer, c.act, std::move(answer));
  });
  return with_form ? std::move(*with_form) : unchanged;
}

// A setting is handled before the kind is looked at, so it works on any kind that set_details
// takes. That matches office_engine_edits, which turns down every act with "set" and so sends it
// here. Reading the argument through its pointer rests on has_set.
ActAnswer edit_file_road(ActContext& c, std::string path, bool has_set) {
  if (has_set) return to_answer(details::set_details(c.computer, c.settings.folders, path, *c.act.argument("set")));
  if (is_iwork_kind(c.kind))
    return office::edit_iwork_document(c.computer, script_runner(c), c.settings.folders, path, c.act.arguments);
  if (c.kind == "pdf") return to_answer(pdf::edit_pdf(c.computer, c.settings.folders, path, c.act.arguments));
  // Reached by kinds with no editor on this road. A docx, xlsx or pptx without a setting does not
  // come this far, since edit_file_act has already given it to the engine.
  return std::unexpected(Refusal(
      "Only a Word, Excel or PowerPoint file, a PDF, or on a Mac a Keynote, Pages or Numbers file, is changed this "
      "way; a text file is written whole with ComputerWriteFile."));
}

const ActHandler& runner_edit() {
  static const ActHandler handler = runs(edit_file_road, arg::Text{"path"}, arg::Has{"set"});
  return handler;
}

ActAnswer edit_file_act(ActContext& c) {
  // The choice is made on the act's task, and only the local road is put on a worker through
  // run_on_worker.
  if (office_engine_edits(c.act)) return office_engine_road(c, true);
  return road::run_on_worker(c, PausedRule::open_document, &runner_edit());
}

const ActHandler& runner_open() {
  // The argument list after the lambda must keep the order of its parameters. Four are strings and
  // three are flags, so two of the same type swapped would still compile and open the wrong thing.
  static const ActHandler handler = runs(
      [](ActContext& c, bool in_folder, std::string path, std::string app, std::string link, std::string with,
         bool show, bool hand) {
        // Showing the file in its folder needs the path alone; app, link, with, show and hand are
        // ignored then.
        if (in_folder) return open_in_folder(c.computer, c.settings.folders, path);
        return open_item(c.computer, *c.services.frame_registry, c.settings.folders,
                         {path, app, link, with, show, hand}, c.services.open_hand.get(), c.stop);
      },
      arg::Flag{"in_folder"}, arg::Text{"path"}, arg::Text{"app"}, arg::Text{"link"}, arg::Text{"with"},
      arg::Flag{"show"}, arg::Flag{"hand"});
  return handler;
}

// A workspace file is opened from its place's folder, as a file of this computer is.
ActAnswer open_act(ActContext& c) {
  // Without a workspace file the path is opened as it stands. With one, the same runner is passed
  // on, and open_workspace_file calls it once it has found the local path.
  if (read(c.act, arg::Trimmed{"workspace_file"}).empty())
    return road::run_on_worker(c, PausedRule::none, &runner_open());
  return open_workspace_file(c, runner_open());
}

}  // namespace

// Any part but "history" leaves the read with the engine. For "report.pdf" with part "history"
// this is false, so the act goes to read_file_road, whose first check answers it.
bool office_engine_reads(const Act& act) {
  static constexpr std::array<std::string_view, 6> kinds = {"pdf", "hwp", "docx", "xlsx", "pptx", "hwpx"};
  return among(trimmed_path_kind(act), kinds) && read(act, arg::Trimmed{"part"}) != "history";
}

// PDF is missing here though the engine reads it: a PDF is changed on this computer by
// edit_file_road. "plan.docx" alone gives true, while "plan.docx" with "set" gives false and ends
// in set_details.
bool office_engine_edits(const Act& act) {
  static constexpr std::array<std::string_view, 3> kinds = {"docx", "xlsx", "pptx"};
  return among(trimmed_path_kind(act), kinds) && !read(act, arg::Has{"set"});
}

road::ActRows rows() {
  constexpr road::RunsOn task = road::RunsOn::task;
  // Rows marked so answer the switched-off case themselves, because the engine's road and the
  // local road word it differently.
  constexpr road::OffAnswer in_handler = road::OffAnswer::in_handler;
  return {
      {.name = "ComputerFiles",
       .handler = runs([](ActContext& c, std::string path) { return list_files(c.computer, c.settings.folders, path); },
                       arg::Text{"path"})},
      {.name = "ComputerReadFile", .handler = read_file_act, .runs_on = task, .off = in_handler},
      {.name = "ComputerWriteFile",
       .handler = [](ActContext& c) {
         // The text goes in as a view into the act, which is sound because write_file returns
         // before the handler does.
         return to_answer(
             write_file(c.computer, c.settings.folders, read(c.act, arg::Text{"path"}), text_in_place(c.act, "text")));
       }},
      {.name = "ComputerEditFile", .handler = edit_file_act, .runs_on = task, .off = in_handler},
      {.name = "ComputerMove",
       .handler = runs([](ActContext& c, std::string from,
                          std::string to) { return move_files(c.computer, c.settings.folders, from, to); },
                       arg::Text{"from"}, arg::Text{"to"})},
      {.name = "ComputerCopy",
       .handler = runs([](ActContext& c, std::string from,
                          std::string to) { return copy_files(c.computer, c.settings.folders, from, to, c.stop); },
                       arg::Text{"from"}, arg::Text{"to"})},
      {.name = "ComputerUploadFile",
       .handler = runs(upload_act, arg::Text{"from"}),
       .runs_on = task,
       .off = road::OffAnswer::sentence_only},
      {.name = "ComputerFind",
       .handler = runs([](ActContext& c, std::string path, std::string query,
                          std::string by) { return find_files(c.computer, c.settings.folders, path, query, by); },
                       arg::Text{"path"}, arg::Text{"query"}, arg::Text{"by"})},
      {.name = "ComputerOpen", .handler = open_act, .runs_on = task, .off = in_handler},
      {.name = "ComputerSave",
       .handler = runs(
           [](ActContext& c, std::string path) { return save_document(c.computer, c.settings.folders, path); },
           arg::Text{"path"})},
      {.name = "ComputerReload",
       .handler = runs(
           [](ActContext& c, std::string path, std::string bytes, std::string workspace) {
             // The context's clock is passed on because a reload may wait for the new version to
             // arrive.
             return reload_file(c.computer, *c.services.frame_registry, c.clock(), c.settings.folders,
                                {std::move(path), std::move(bytes), std::move(workspace)}, c.services.wake_place);
           },
           arg::Text{"path"}, arg::Text{"bytes"}, arg::Text{"workspace"})},
  };
}

}  // namespace dovrik::computer::member_files
