/*
 * Reads and edits iWork files by running a script in the app that owns the kind and turning its
 * JSON answer into the agent's answer. A read prints the document with addresses and records the
 * file's digest; an edit accepts those addresses and goes ahead only while the digest on disk is
 * still the recorded one. Both routes resolve the path, find the app's row and check that the
 * member allows it before a script runs. An edit records the new digest afterwards, so edits can
 * follow one another.
 */
#include "computer/office/iwork_docs.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/office/iwork_steps.h"
#include "computer/office/native_script.h"
#include "computer/office/office_apps.h"
#include "computer/road/answers.h"
#include "computer/road/app_guards.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::office {
namespace {

using road::Refusal;

const Json* array_member(const Json& object, std::string_view key) {
  const Json* value = base::member(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

std::string text_or_empty(const Json& object, std::string_view key) {
  return base::text_member(object, key).value_or("");
}

// Slide tables are printed without formulas and sheet tables with them. A table with no columns or
// no filled cell becomes "(empty)", so its heading still has something under it.
std::string table_element(const Json& table, bool with_formulas) {
  static const Json none = Json::array();
  const Json* values = array_member(table, "values");
  const Json* formulas = with_formulas ? array_member(table, "formulas") : nullptr;
  const Json* cols = base::member(table, "cols");
  auto text = table_markdown(cols != nullptr ? *cols : Json(), values != nullptr ? *values : none,
                             formulas != nullptr ? *formulas : none);
  return text.value_or("(empty)");
}

void print_slides(const Json& slides, std::vector<std::string>& out) {
  std::size_t n = 0;
  for (const Json& slide : slides) {
    // Counted before the object test, so an entry that is passed over still uses up its number and
    // later slides keep the addresses that match their positions.
    ++n;
    if (!slide.is_object()) continue;
    const Json* skipped = base::member(slide, "skipped");
    const bool is_skipped = skipped != nullptr && *skipped == true;
    out.push_back(fmt::format("## Slide {}{}", n, is_skipped ? " (skipped in the show)" : ""));
    if (const Json* items = array_member(slide, "items")) {
      std::size_t m = 0;
      for (const Json& item : *items) {
        ++m;
        std::string text = item.is_string() ? item.get<std::string>() : std::string();
        // Empty text boxes are printed too, which gives the agent an address for filling them.
        out.push_back(fmt::format("[s{}/{}] {}", n, m, text.empty() ? "(empty)" : text));
      }
    }
    // Tables have their own count, with a "t" before the number: the second table of slide 3 is
    // s3/t2, while its second text box is s3/2.
    if (const Json* tables = array_member(slide, "tables")) {
      std::size_t t = 0;
      for (const Json& table : *tables) {
        ++t;
        out.push_back(fmt::format("[s{}/t{}] {}", n, t, table.is_object() ? text_or_empty(table, "name") : ""));
        out.push_back(table.is_object() ? table_element(table, false) : "(empty)");
      }
    }
    if (std::string notes = text_or_empty(slide, "notes"); !notes.empty())
      out.push_back(fmt::format("[s{}/notes] Speaker notes: {}", n, notes));
    if (const Json* pictures = base::member(slide, "pictures");
        pictures != nullptr && pictures->is_number_integer() && pictures->get<std::int64_t>() > 0)
      out.push_back(fmt::format("({} picture(s) on this slide are not listed.)", pictures->get<std::int64_t>()));
  }
}

void print_paragraphs(const Json& paragraphs, std::vector<std::string>& out) {
  std::size_t i = 0;
  for (const Json& paragraph : paragraphs) {
    // Blank paragraphs are counted but not printed: "A", "", "B" comes out as p1 and p3.
    // Renumbering them would send an edit to the wrong paragraph.
    ++i;
    if (paragraph.is_string() && !base::trim_white_space(paragraph.get_ref<const std::string&>()).empty())
      out.push_back(fmt::format("[p{}] {}", i, paragraph.get<std::string>()));
  }
}

void print_sheets(const Json& sheets, std::vector<std::string>& out) {
  for (const Json& sheet : sheets) {
    if (!sheet.is_object()) continue;
    const Json* tables = array_member(sheet, "tables");
    if (tables == nullptr) continue;
    for (const Json& table : *tables) {
      if (!table.is_object()) continue;
      // Cells carry no label of their own here. The agent joins this heading with the column
      // letter and row number of the table below it to form an address such as Sheet 1/Table 1!B7.
      out.push_back(fmt::format("## {} / {}", text_or_empty(sheet, "name"), text_or_empty(table, "name")));
      out.push_back(table_element(table, true));
    }
  }
}

// The addresses and anchors described here are the ones the edit parser accepts, so a change to
// either side must be made in both. Any kind other than "pages" and "key" gets the Numbers
// wording.
std::string note_for(std::string_view kind, std::string_view app) {
  std::string_view labels, noun, tail;
  if (kind == "pages") {
    labels = "[p12] is a paragraph";
    noun = "Pages document";
    tail = " anchor={'after': 'p12'} with new_string adds a paragraph after it. To see how a page looks, "
           "ComputerSee(path, slide=<page>).";
  } else if (kind == "key") {
    labels = "[s3/2] is slide 3, text box 2; s3/notes its notes; [s3/t1] its first table, whose cell is s3/t1!B2";
    noun = "Keynote deck";
    tail = " Its slides change too: anchor={'after': 's2'} with new_string 'Title\\n\\nline\\nline' adds a slide "
           "after slide 2 ('s0' is the front); new_string='' at a slide ('s3') removes it; edits=[{'op': "
           "'move_slide', 'at': 's4', 'to': 2}] moves one. Several steps go in one `edits`; each 'at' is the slide's "
           "number as you read it. To see how a slide looks, ComputerSee(path, slide).";
  } else {
    labels = "a cell is Sheet 1/Table 1!B7 \u2014 the sheet, its table, then the column letter and row number";
    noun = "Numbers file";
    tail = " A value that starts with = is a formula.";
  }
  return fmt::format("Each element is labelled with its address ({}). Change the {} IN PLACE with "
                     "ComputerEditFile(path, anchor={{'at': <address>}}, old_string?, new_string) \u2014 or several "
                     "changes as edits=[\u2026] in one write. {} makes the change itself, so the file's look stays as "
                     "it is.{}",
                     labels, noun, app, tail);
}

// The app row of the file's kind, allowed by the member.
std::expected<const OfficeApp*, Refusal> app_row(const Computer& computer, const std::filesystem::path& path,
                                                 std::string_view none) {
  // `none` is a format string known only at run time; it must have a single placeholder, which
  // takes the file name.
  const OfficeApp* row = office_app_for_extension(road::file_kind(path.string()));
  if (row == nullptr) return std::unexpected(Refusal(fmt::format(fmt::runtime(none), archive::file_name_text(path))));
  if (auto refused = road::check_app_allowed(computer, row->app)) return std::unexpected(*refused);
  return row;
}

// An empty string stands for "no digest"; the edit takes that to mean the path is not one plain
// file.
std::string digest_of(const Json& facts) {
  const Json* digest = facts.is_object() ? base::member(facts, "sha256") : nullptr;
  return digest != nullptr && digest->is_string() ? digest->get<std::string>() : std::string();
}

}  // namespace

// Works from the last letter to the first. The -1 is there because "A" is a real digit in the
// higher places, not a zero: 27 gives B, then 27 / 26 - 1 = 0 gives A, so "AB"; 701 is "ZZ" and
// 702 is "AAA".
std::string column_letters(std::uint64_t index) {
  std::string out(1, static_cast<char>('A' + index % 26));
  while (index >= 26) {
    index = index / 26 - 1;
    out.insert(out.begin(), static_cast<char>('A' + index % 26));
  }
  return out;
}

std::string cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_number()) {
    const double number = value.get<double>();
    // Whole numbers print without a decimal part, so 3.0 reads as 3. The limit keeps the cast
    // within what a double holds exactly and an int64 can take; larger values and fractions use
    // the JSON form.
    if (std::fabs(number) < 1e15 && std::trunc(number) == number)
      return fmt::format("{}", static_cast<std::int64_t>(number));
    return value.dump();
  }
  if (value.is_string()) {
    std::string out;
    for (char c : value.get_ref<const std::string&>()) {
      // A line break would end the table row and a bare bar would open a new column, so neither
      // reaches the output as it is.
      if (c == '\n') out += ' ';
      else if (c == '|') out += "\\|";
      else out += c;
    }
    return out;
  }
  return value.dump();
}

// `values` is one flat list, row after row. With 3 columns, index 4 is row 4 / 3 = 1 and column 4
// % 3 = 1, both from zero, which prints as B2. `formulas` uses the same indexes.
std::optional<std::string> table_markdown(const Json& cols_value, const Json& values, const Json& formulas) {
  std::uint64_t cols = 0;
  // A count that is negative, fractional or missing stays 0 and yields no table, which also keeps
  // the divisions below from dividing by zero.
  if (cols_value.is_number_unsigned()) cols = cols_value.get<std::uint64_t>();
  else if (cols_value.is_number_integer() && cols_value.get<std::int64_t>() > 0) cols = cols_value.get<std::uint64_t>();
  if (cols == 0 || !values.is_array()) return std::nullopt;
  std::optional<std::uint64_t> last_row, last_col;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Null cells do not widen the printed part, so unused rows and columns at the far edges are
    // left out. Gaps inside it are kept, because positions give the addresses.
    if (values[i].is_null()) continue;
    last_row = std::max(last_row.value_or(0), i / cols);
    last_col = std::max(last_col.value_or(0), i % cols);
  }
  if (!last_row) return std::nullopt;
  std::string out = "|  |";
  std::string rule = "|---|";
  for (std::uint64_t c = 0; c <= *last_col; ++c) {
    out += " " + column_letters(c) + " |";
    rule += "---|";
  }
  out += "\n" + rule;
  for (std::uint64_t r = 0; r <= *last_row; ++r) {
    // Row numbers start at 1, as in the cell addresses.
    out += fmt::format("\n| {} |", r + 1);
    for (std::uint64_t c = 0; c <= *last_col; ++c) {
      const std::size_t i = r * cols + c;
      // The list may end before the last printed row is full; the absent cells print as blanks.
      std::string text = cell_text(i < values.size() ? values[i] : Json());
      // A cell with a formula shows both, the formula first: "=A1+A2 → 5".
      if (formulas.is_array() && i < formulas.size() && formulas[i].is_string() &&
          !formulas[i].get_ref<const std::string&>().empty())
        text = fmt::format("{} \u2192 {}", formulas[i].get<std::string>(), text);
      out += " " + text + " |";
    }
  }
  return out;
}

std::string print_iwork(std::string_view kind, const Json& answer) {
  std::vector<std::string> elements;
  const char* key = kind == "pages" ? "paragraphs" : kind == "key" ? "slides" : "sheets";
  // An answer without the list expected for its kind prints as an empty string, not as an error.
  if (const Json* list = answer.is_object() ? array_member(answer, key) : nullptr) {
    if (kind == "pages") print_paragraphs(*list, elements);
    else if (kind == "key") print_slides(*list, elements);
    else print_sheets(*list, elements);
  }
  std::string out;
  for (const std::string& element : elements) {
    if (!out.empty()) out += "\n\n";
    out += element;
  }
  return out;
}

std::expected<Json, Refusal> read_iwork_document(const Computer& computer, const ScriptRunner& runner,
                                                 const std::filesystem::path& path) {
  const std::string name = archive::file_name_text(path);
  DOVRIK_TRY(row, app_row(computer, path, "No app here reads {} this way."));
  const OfficeApp& app = **row;
  // Such documents can also be packages, which are folders on disk. They are refused before the
  // app is started, since a folder has no single digest for a later edit to compare.
  if (auto info = computer.platform().files->info(path, true); !info || !info->is_file())
    return std::unexpected(
        Refusal(fmt::format("{} is a folder of files, not one file \u2014 it is read in {}.", name, app.app)));
  DOVRIK_TRY(answer, run_native_script(computer, runner, app, "read", path, ""));
  // "refused" carries a sentence passed on as it stands, while "failed" carries a detail that is
  // wrapped in one. An answer with neither counts as a success.
  if (auto refused = base::text_member(*answer, "refused")) return std::unexpected(Refusal(*refused));
  if (auto failed = base::text_member(*answer, "failed"))
    return std::unexpected(Refusal(fmt::format("{} could not read {} ({}).", app.app, name, *failed)));

  const std::string kind = road::file_kind(path.string());
  std::string content = print_iwork(kind, *answer);
  // Measured in characters, not bytes, to agree with the limit, the cut and the message. It must
  // be taken before `content` is moved from below.
  const std::size_t length = base::utf8_length(content);
  Json out = road::done_answer(fmt::format("Read {}, in {}.", name, app.app));
  out["content"] = length > kMostPrintedCharacters ? std::string(base::utf8_first(content, kMostPrintedCharacters))
                                                   : std::move(content);
  out["note"] = note_for(kind, app.app);
  if (length > kMostPrintedCharacters) {
    out["truncated"] = true;
    out["message"] = fmt::format("Showing the first {} of {} characters. This is a PORTION of the file, not all of it.",
                                 kMostPrintedCharacters, length);
  }
  // The text came from the open document, not from the file on disk, so the agent is told that the
  // two differ.
  if (const Json* unsaved = base::member(*answer, "unsaved"); unsaved != nullptr && *unsaved == true)
    out["unsaved"] = fmt::format("{} is open in {} with changes they have not saved: this is the document as it "
                                 "stands there, and it cannot be changed until they save or close it.",
                                 name, app.app);
  return out;
}

std::expected<Json, Refusal> read_iwork_act(Computer& computer, const ScriptRunner& runner,
                                            const std::vector<std::string>& folders, std::string_view text) {
  DOVRIK_TRY(path, road::resolve_member_path(computer, folders, text, true));
  // Taken before the app reads. If the file changes during the read, the recorded digest is the
  // older one and a later edit is refused, instead of passing on text the agent may not have seen.
  Json before = road::file_facts(*computer.platform().writes, *path);
  DOVRIK_TRY(answer, read_iwork_document(computer, runner, *path));
  // Reached only when the read succeeded; a failed read gives no right to edit.
  road::note_file_seen(computer, path->native(), before);
  Json witness = Json::array();
  // The null in the "after" place marks a read, which changes nothing.
  witness.push_back(road::change_record(computer.display_path(path->string()), std::move(before), nullptr));
  road::set_witness(*answer, std::move(witness));
  return answer;
}

std::expected<Json, Refusal> edit_iwork_document(Computer& computer, const ScriptRunner& runner,
                                                 const std::vector<std::string>& folders, std::string_view text,
                                                 const Json& arguments) {
  DOVRIK_TRY(path, road::resolve_member_path(computer, folders, text, true));
  const std::string name = archive::file_name_text(*path);
  DOVRIK_TRY(row, app_row(computer, *path, "No app here changes {} this way."));
  const OfficeApp& app = **row;
  // These facts serve twice: their digest is the one compared with the ledger, and they become the
  // "before" half of the witness.
  Json before = road::file_facts(*computer.platform().writes, *path);
  const std::string digest = digest_of(before);
  if (digest.empty())
    return std::unexpected(
        Refusal(fmt::format("{} is a folder of files, not one file \u2014 it is changed in {}.", name, app.app)));
  // A missing digest and a differing one are both "unread" refusals, because the remedy is the
  // same: read the file, then edit.
  auto seen = road::seen_digest(computer, path->native());
  if (!seen)
    return std::unexpected(Refusal("unread", fmt::format("Nothing was changed: you have not read {}. Read it first "
                                                         "\u2014 the read gives the addresses a change is made at.",
                                                         name)));
  if (*seen != digest)
    return std::unexpected(Refusal(
        "unread", fmt::format("Nothing was changed: {} has changed since you last read it \u2014 it was edited "
                              "outside dovrik. Read it again, then make the change.",
                              name)));
  // The whole list of edits is parsed before the app is involved, so one malformed step stops the
  // call with the document untouched.
  DOVRIK_TRY(ops, parse_iwork_edits(road::file_kind(path->string()), arguments));
  DOVRIK_TRY(answer, run_native_script(computer, runner, app, "edit", *path, ops->dump()));
  if (auto refused = base::text_member(*answer, "refused")) {
    // The script reports this case as a bare word, so it gets its own sentence and the "busy"
    // code. Other refusals are passed on as they came.
    if (*refused == "unsaved")
      return std::unexpected(Refusal(
          "busy", fmt::format("Nothing was changed: {} is open in {} with changes they have not saved, and saving "
                              "yours would save theirs with it. Ask them to save it or close it, then make the change.",
                              name, app.app)));
    return std::unexpected(Refusal(*refused));
  }
  if (auto failed = base::text_member(*answer, "failed"))
    return std::unexpected(
        Refusal(fmt::format("Nothing was changed: {} could not make the change ({}).", app.app, *failed)));

  std::string applied;
  if (const Json* list = array_member(*answer, "applied"))
    for (const Json& sentence : *list)
      if (sentence.is_string()) applied += (applied.empty() ? "" : " ") + sentence.get<std::string>();
  // Read again from disk after the app has made the change. Recording it lets the next edit go
  // ahead without another read.
  Json after = road::file_facts(*computer.platform().writes, *path);
  road::note_file_seen(computer, path->native(), after);
  const std::string receipt = fmt::format("Changed {} on their computer, in {}. {}", name, app.app, applied);
  // Trimmed because the receipt ends in a space when the script listed no applied changes.
  Json out = road::done_answer(std::string(base::trim_white_space(receipt)), road::act_record("edited", name, true));
  Json witness = Json::array();
  witness.push_back(road::change_record(computer.display_path(path->string()), std::move(before), std::move(after)));
  road::set_witness(out, std::move(witness));
  return out;
}

}  // namespace dovrik::computer::office
