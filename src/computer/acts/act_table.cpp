/*
 * Maps each act name to one row that says which road takes the act and which handlers answer it.
 * act_rows lists the rows, table() builds them once with an index by name, and find_act_row and
 * road_of answer from that index. A name may have both a branch handler and a runner handler, with
 * branch_takes deciding between them for each act. A run handler gets a RunContext, reads its
 * typed arguments, mostly through runs(), and calls the function of its family. The rows do not
 * change once built, so threads can read them without a lock.
 */
#include "computer/acts/act_table.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "computer/acts/copy_files.h"
#include "computer/acts/find_files.h"
#include "computer/acts/list_files.h"
#include "computer/acts/member_paths.h"
#include "computer/acts/move_files.h"
#include "computer/acts/open_items.h"
#include "computer/acts/read_file.h"
#include "computer/acts/run_act.h"
#include "computer/acts/write_file.h"
#include "computer/archive/kept_part.h"
#include "computer/archive/zip_archive.h"
#include "computer/details/file_details.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/executor/branches.h"
#include "computer/files_for_good/erase.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/looks/looks.h"
#include "computer/looks/picture_words.h"
#include "computer/pdf/pdf_edit.h"

namespace dovrik::computer::acts {
namespace {

// The match is exact and case-sensitive, so the lists are written in lower case: the kinds
// compared with them come from file_kind, which lowers them.
template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_iwork_kind(std::string_view kind) { return kind == "key" || kind == "pages" || kind == "numbers"; }

// Pictures and recordings, which other readers than the text reader take.
bool is_picture_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 9> kinds = {"png", "jpg", "jpeg", "gif", "tif",
                                                            "tiff", "bmp", "webp", "heic"};
  return among(kind, kinds);
}
bool is_recording_kind(std::string_view kind) {
  // Video containers stand here too, so a mov is answered in the same way as a sound file.
  static constexpr std::array<std::string_view, 11> kinds = {"mp3", "m4a", "wav", "aif", "aiff", "aac",
                                                             "caf", "flac", "mp4", "m4v", "mov"};
  return among(kind, kinds);
}

// --- Which acts of a name a branch takes ------------------------------------------------------------

std::string trimmed_path_kind(const Act& act) { return file_kind(read(act, arg::Trimmed{"path"})); }

// Decides whether a read goes to the office engine's branch. The kind alone is not enough:
// report.docx with the part "history" gives false here, road_of then answers runner, and
// read_file_road replies about earlier versions.
bool office_engine_reads(const Act& act) {
  static constexpr std::array<std::string_view, 6> kinds = {"pdf", "hwp", "docx", "xlsx", "pptx", "hwpx"};
  return among(trimmed_path_kind(act), kinds) && read(act, arg::Trimmed{"part"}) != "history";
}

// An edit that carries `set` is left to the runner even for a docx, because edit_file_road sets
// details for a file of any kind. A pdf is not in the list either, since the runner edits it
// through edit_pdf.
bool office_engine_edits(const Act& act) {
  static constexpr std::array<std::string_view, 3> kinds = {"docx", "xlsx", "pptx"};
  return among(trimmed_path_kind(act), kinds) && !read(act, arg::Has{"set"});
}

// When this is false the act goes to the runner, which opens an item by its path, app or link
// instead.
bool opens_workspace_file(const Act& act) { return !read(act, arg::Trimmed{"workspace_file"}).empty(); }
bool sees_workspace_file(const Act& act) { return !read(act, arg::Trimmed{"from"}).empty(); }

// --- Runner handlers ---------------------------------------------------------------------------------

// A handler whose family is not built yet.
ActOutcome not_landed(const RunContext&) { return not_reached_answer(); }

// A whole write's text is read where it stands in the act, never copied: it may be hundreds of megabytes.
std::string_view text_in_place(const Act& act, std::string_view key) {
  // The view points into the act's own JSON string, so it must not outlive the act. A missing
  // value and one that is not a string both come out as an empty view.
  const Json* value = act.argument(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

// Known, but performed by the executor's own branches; one that reaches the runner all the same is refused.
ActOutcome performed_elsewhere(const RunContext& c) {
  return std::unexpected(Refusal(fmt::format("{} is not an act this computer performs.", c.act.name)));
}

// The order of the tests matters. An earlier version is asked for by `part` alone, whatever the
// kind. An archive entry comes next, before the tests by kind, since c.kind is taken from `path`
// and not from the entry. Pictures and recordings follow, and a kind that no test claims is read
// as text.
ActOutcome read_file_road(const RunContext& c, std::string path, std::string part) {
  if (part == "history")
    return std::unexpected(archive::previous_versions_note(c.computer, c.settings.folders, path));
  if (archive::names_archive_entry(c.computer, c.settings.folders, c.act.arguments))
    return to_outcome(archive::read_kept_part(c.computer, c.settings.folders, c.act.arguments));
  if (is_picture_kind(c.kind) || is_recording_kind(c.kind)) {
    // Resolved first even for a recording, so that a path that cannot be used is answered with its
    // own reason and not with the note about recordings.
    auto item = resolve_member_item(c.computer, c.settings.folders, path, true);
    if (!item) return std::unexpected(item.error());
    if (is_recording_kind(c.kind)) return std::unexpected(looks::recording_not_heard(item->path));
    auto file = looks::take_member_file(c.computer, *item);
    // A folder may bear a name such as holiday.png and so pass the test by kind. It gets a
    // sentence of its own in place of the system's error message.
    if (!file && file.error() == std::errc::is_a_directory)
      return std::unexpected(
          Refusal(fmt::format("{} is a folder, not a picture.", archive::file_name_text(item->path))));
    if (!file) return std::unexpected(Refusal(fmt::format("Could not read it: {}", file.error().message())));
    return to_outcome(looks::read_picture_words(c.computer, *file));
  }
  if (is_iwork_kind(c.kind)) return not_landed(c);
  return to_outcome(read_text_file(c.computer, c.settings.folders, path));
}

ActOutcome edit_file_road(const RunContext& c, std::string path, bool has_set) {
  // `set` is tested before the kind because it applies to a file of any kind, including the docx,
  // xlsx and pptx files that office_engine_edits leaves to the runner. The dereference relies on
  // has_set having been read from this same act.
  if (has_set) return to_outcome(details::set_details(c.computer, c.settings.folders, path, *c.act.argument("set")));
  if (is_iwork_kind(c.kind)) return not_landed(c);
  // edit_pdf is handed all the arguments, since this handler itself reads only `path` and `set`.
  if (c.kind == "pdf") return to_outcome(pdf::edit_pdf(c.computer, c.settings.folders, path, c.act.arguments));
  return std::unexpected(Refusal(
      "Only a Word, Excel or PowerPoint file, a PDF, or on a Mac a Keynote, Pages or Numbers file, is changed this "
      "way; a text file is written whole with ComputerWriteFile."));
}

// --- Rows that repeat one shape ------------------------------------------------------------------------

ActRow not_landed_row(std::string_view name, PausedRule paused = PausedRule::none) {
  return {.name = name, .paused = paused, .run = not_landed};
}

// Acts a branch takes whole; the runner knows the name only to refuse it.
ActRow branch_row(std::string_view name, ActRoad road, OffAnswer off, BranchHandler handler) {
  // branch_takes stays null, which road_of reads as the branch taking every act of the name. `run`
  // is set all the same, so that the runner refuses by name instead of giving its general answer
  // for a row without a handler.
  return {.name = name, .road = road, .off = off, .branch = std::move(handler), .run = performed_elsewhere};
}

// Acts a branch takes whole and the runner does not know.
ActRow branch_only_row(std::string_view name, ActRoad road, BranchHandler handler) {
  // `off` keeps its default, with_reason, and `run` stays empty, which marks the name as one the
  // runner does not know.
  return {.name = name, .road = road, .branch = std::move(handler)};
}

// The records of another platform's edition.
ActRow personal_data_row(std::string_view name) {
  // The handler looks at nothing in the act: reading, changing and erasing all get the same
  // refusal, made from the computer alone.
  return branch_only_row(name, ActRoad::personal_data, [](executor::ActInputs& in, const Act&) -> ActOutcome {
    return executor::personal_data_refusal(*in.computer);
  });
}

// Adding an act is one row here and its handler in a file of its own (in its family's folder): `runs` reads
// the typed arguments the handler takes, as the ComputerTrash row below does. An act the executor performs
// itself names its road and its branch handler instead (`branch_row`, or `branch_only_row` as Relay's does).
// The columns: which road takes the act (and `branch_takes` when the branch takes only some acts of the
// name), how its gate answers while This computer is switched off, which acts the paused gate holds,
// and the runner's handler (none: the runner answers that the act is not reached).
std::vector<ActRow> act_rows() {
  using executor::ActInputs;
  constexpr OffAnswer off_reason = OffAnswer::with_reason;
  constexpr OffAnswer off_sentence = OffAnswer::sentence_only;
  // Fields that a row leaves out keep the defaults of ActRow: road runner, no branch, with_reason,
  // no paused rule. ComputerFiles names only `run` and so goes straight to the runner. The named
  // fields must follow the order in which ActRow declares them, and the specs given to runs() must
  // follow the order of the body's parameters, because the arguments are passed by position.
  return {
      {.name = "ComputerFiles",
       .run = runs([](const RunContext& c, std::string path) { return list_files(c.computer, c.settings.folders, path); },
                   arg::Text{"path"})},
      {.name = "ComputerReadFile",
       .road = ActRoad::office_engine,
       .branch_takes = office_engine_reads,
       .off = off_sentence,
       .branch = executor::office_engine_branch,
       .paused = PausedRule::open_document,
       .run = runs(read_file_road, arg::Text{"path"}, arg::Trimmed{"part"})},
      {.name = "ComputerWriteFile",
       .run = [](const RunContext& c) {
         // Written without runs(), whose bodies take their texts as strings of their own;
         // text_in_place passes a view instead. The act outlives this call, so the view stays
         // valid throughout.
         return to_outcome(
             write_file(c.computer, c.settings.folders, read(c.act, arg::Text{"path"}), text_in_place(c.act, "text")));
       }},
      branch_row("ComputerSaveFile", ActRoad::save, off_sentence,
                 branch(executor::save_branch, arg::Trimmed{"from"}, arg::Text{"to"}, arg::Text{"workspace"})),
      {.name = "ComputerEditFile",
       .road = ActRoad::office_engine,
       .branch_takes = office_engine_edits,
       .off = off_sentence,
       .branch = executor::office_engine_branch,
       .paused = PausedRule::open_document,
       .run = runs(edit_file_road, arg::Text{"path"}, arg::Has{"set"})},
      {.name = "ComputerSee",
       .road = ActRoad::workspace_file,
       .branch_takes = sees_workspace_file,
       .off = off_sentence,  // the branch asks the settings before any request
       .branch = executor::workspace_file_branch,
       .run = runs(
           [](const RunContext& c, std::string path, bool whole, Json slide) {
             // `whole` wins over `slide`: when both are given, the slide is not looked at.
             if (whole) return looks::see_whole(c.computer, c.settings.folders, path);
             return looks::see_slide(c.computer, c.settings.folders, path, looks::slide_argument(&slide));
           },
           arg::Text{"path"}, arg::Flag{"whole"}, arg::Value{"slide"})},
      {.name = "ComputerMove",
       .run = runs([](const RunContext& c, std::string from,
                      std::string to) { return move_files(c.computer, c.settings.folders, from, to); },
                   arg::Text{"from"}, arg::Text{"to"})},
      {.name = "ComputerCopy",
       .run = runs([](const RunContext& c, std::string from,
                      std::string to) { return copy_files(c.computer, c.settings.folders, from, to, c.stop); },
                   arg::Text{"from"}, arg::Text{"to"})},
      branch_row("ComputerUploadFile", ActRoad::upload, off_sentence, branch(executor::upload_branch, arg::Text{"from"})),
      {.name = "ComputerFind",
       .run = runs([](const RunContext& c, std::string path, std::string query,
                      std::string by) { return find_files(c.computer, c.settings.folders, path, query, by); },
                   arg::Text{"path"}, arg::Text{"query"}, arg::Text{"by"})},
      {.name = "ComputerOpen",
       .road = ActRoad::workspace_file,
       .branch_takes = opens_workspace_file,
       .off = OffAnswer::in_branch,  // the runner's gate, after the entry was asked of the server
       .branch = executor::workspace_file_branch,
       .run = runs(
           [](const RunContext& c, bool in_folder, std::string path, std::string app, std::string link,
              std::string with, bool show, bool hand) {
             // With `in_folder` only the path counts; the other arguments are read but not used.
             // Otherwise the values are packed by position, with show before hand, so their order
             // must match what the parameter of open_item expects.
             if (in_folder) return open_in_folder(c.computer, c.settings.folders, path);
             return open_item(c.computer, c.settings.folders, {path, app, link, with, show, hand});
           },
           arg::Flag{"in_folder"}, arg::Text{"path"}, arg::Text{"app"}, arg::Text{"link"}, arg::Text{"with"},
           arg::Flag{"show"}, arg::Flag{"hand"})},
      not_landed_row("ComputerSave"),
      not_landed_row("ComputerReload"),
      not_landed_row("ComputerQuit"),
      not_landed_row("ComputerApps"),
      {.name = "AppSee",
       .paused = PausedRule::named_app,
       .run = runs([](const RunContext& c, std::string app) { return looks::see_app(c.computer, app); },
                   arg::Text{"app"})},
      not_landed_row("AppRead", PausedRule::named_app),
      not_landed_row("AppAct", PausedRule::named_app),
      branch_row("CodeRun", ActRoad::coding, off_reason, executor::coding_branch),
      branch_row("CodeSignIn", ActRoad::coding, off_reason, executor::coding_branch),
      branch_row("ProgramRead", ActRoad::programs, off_reason, executor::program_branch),
      branch_row("ProgramInstall", ActRoad::programs, off_reason, executor::program_branch),
      branch_row("ProgramRemove", ActRoad::programs, off_reason, executor::program_branch),
      branch_row("FontRead", ActRoad::fonts, off_reason, executor::font_branch),
      branch_row("FontInstall", ActRoad::fonts, off_reason, executor::font_branch),
      branch_row("FontRemove", ActRoad::fonts, off_reason, executor::font_branch),
      {.name = "ComputerTrash",
       .run = runs([](const RunContext& c,
                      std::string path) { return files_for_good::trash_item(c.computer, c.settings.folders, path); },
                   arg::Text{"path"})},
      {.name = "ComputerRestore",
       .run = runs(
           [](const RunContext& c, std::string path, std::string part) -> ActOutcome {
             // Here a part of any text counts once it is not empty after trimming, while
             // read_file_road looks for the exact word "history".
             if (!part.empty())  // an earlier version
               return std::unexpected(
                   archive::previous_versions_reply(c.computer, c.settings.folders, path));
             return to_outcome(files_for_good::restore_item(c.computer, path));
           },
           arg::Text{"path"}, arg::Trimmed{"part"})},
      {.name = "ComputerErase",
       .run = runs(
           [](const RunContext& c, std::string path) {
             // A pointer into the act rather than a copy, valid for as long as the act is. Null
             // tells erase_for_good that the act carries no signoff.
             const Json* signoff = c.act.signoff ? &*c.act.signoff : nullptr;
             return files_for_good::erase_for_good(c.computer, c.act.arguments, signoff, c.settings.folders, path);
           },
           arg::Text{"path"})},
      branch_row("CodeRead", ActRoad::coding, off_reason, executor::coding_branch),
      branch_row("CodeStop", ActRoad::coding, off_reason, executor::coding_branch),
      branch_only_row("Relay", ActRoad::relay, executor::relay_branch),
      branch_only_row("ComputerSetUp", ActRoad::set_up, executor::set_up_branch),
      branch_only_row("PrinterPrint", ActRoad::printers, executor::printer_branch),
      branch_only_row("PrinterRead", ActRoad::printers, executor::printer_branch),
      personal_data_row("MailRead"),
      personal_data_row("MailSend"),
      personal_data_row("MailChange"),
      personal_data_row("NotesRead"),
      personal_data_row("NotesChange"),
      personal_data_row("PhotosSee"),
      personal_data_row("PhotosRead"),
      personal_data_row("PhotosChange"),
      personal_data_row("CalendarRead"),
      personal_data_row("CalendarChange"),
      personal_data_row("CalendarErase"),
      personal_data_row("ContactsRead"),
      personal_data_row("ContactsChange"),
      personal_data_row("ContactsErase"),
      personal_data_row("RemindersRead"),
      personal_data_row("RemindersChange"),
      personal_data_row("RemindersErase"),
  };
}

// The rows and their index are kept together because the index points into the rows. A copied
// Table would have a by_name that still points at the rows of the first, and growing `rows` could
// move them, so the one instance is built in place and handed out as const.
struct Table {
  std::vector<ActRow> rows = act_rows();
  // Must stay declared after `rows`: members are initialised in the order of their declaration,
  // and index reads the finished vector.
  std::unordered_map<std::string_view, const ActRow*> by_name = index(rows);

  static std::unordered_map<std::string_view, const ActRow*> index(const std::vector<ActRow>& rows) {
    std::unordered_map<std::string_view, const ActRow*> out;
    // The keys are views of the rows' names, which are string literals and so live as long as the
    // program. emplace keeps the first row of a name; a second row with the same name would stand
    // in `rows` but not be found.
    for (const ActRow& row : rows) out.emplace(row.name, &row);
    return out;
  }
};

const Table& table() {
  // Built at the first call and only once, even when several threads call together, since C++
  // guards the initialisation of a local static.
  static const Table kTable;
  return kTable;
}

}  // namespace

// The pointer leads to a row of the static table, so the caller may keep it and must not free it.
// Names are matched exactly, case included.
const ActRow* find_act_row(std::string_view name) {
  const auto& by_name = table().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// Three cases end at the runner: an unknown name, a row whose own road is runner, and a row whose
// branch declines this act. For ComputerEditFile with notes.pdf the row says office_engine, but
// office_engine_edits gives false, so the answer is runner. With notes.docx and no `set` it is
// office_engine.
ActRoad road_of(const Act& act) {
  const ActRow* row = find_act_row(act.name);
  if (row == nullptr || row->road == ActRoad::runner) return ActRoad::runner;
  if (row->branch_takes != nullptr && !row->branch_takes(act)) return ActRoad::runner;
  return row->road;
}

}  // namespace dovrik::computer::acts
