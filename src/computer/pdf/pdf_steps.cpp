/*
 * Turns the steps an agent writes for a PDF into the JSON objects that the editor's apply_edits
 * takes. parse_pdf_edits gathers the steps, from a list or from a single edit's arguments, and
 * one_step sends each to the builder for its form. Page texts all pass through parse_page_numbers,
 * so each step accepts the same spellings. Whether a page exists is not checked here, because the
 * edited document is not at hand; only a PDF to insert is read. The first refused step ends the
 * parsing, and nothing is returned for the steps before it.
 */
#include "computer/pdf/pdf_steps.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/pdf/pdf_edit.h"
#include "computer/road/file_bytes.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::pdf {
namespace {

// Serves as the whole refusal when a step's form cannot be recognized, and follows a more specific
// sentence through pdf_edit_guide.
constexpr std::string_view kGuide =
    "A PDF changes in these steps, each naming a page as the read printed it: {'op': 'rotate_page', 'at': 'page 2', "
    "'by': 90}; {'at': 'page 3', 'new_string': ''} to remove it; {'op': 'move_page', 'at': 'page 4', 'to': 2}; "
    "{'op': 'insert_pages', 'after': 'page 2', 'from': '~/\u2026/other.pdf', 'pages': '1-3'}; and a form's field by "
    "its name: {'at': 'field:Full name', 'new_string': 'Kim'}.";
constexpr std::string_view kEnDash = "\u2013";
// Compared with the difference between the ends, so "1-10001" passes and "1-10002" does not. It
// bounds a single range before it is expanded into memory, not the sum of several.
constexpr std::uint64_t kLongestRange = 10'000;

// Accepts an address copied together with its brackets: " [ page 2 ] " becomes "page 2". The
// second trim removes spaces that stood inside the brackets.
std::string_view strip_brackets(std::string_view text) {
  text = base::trim_white_space(text);
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  return base::trim_white_space(text);
}

// Takes digits with at most one plus sign before them, so "-1", "2a" and "" give none. A number
// too large for 64 bits gives none as well, through the error from from_chars. Zero is accepted,
// because 'page 0' names the front for an insertion.
std::optional<std::uint64_t> page_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Negative numbers and fractions give none; 2.0 is refused too, since it is stored as a
// floating-point value.
std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Appends the pages of one piece; false when the piece names none.
bool add_piece(std::string_view piece, std::vector<std::uint64_t>& pages) {
  std::size_t mark = piece.find('-');
  std::size_t mark_size = 1;
  // Whichever dash comes first separates the range. An en dash takes three bytes in UTF-8, so its
  // size is kept for cutting out the second number correctly.
  if (std::size_t dash = piece.find(kEnDash); dash != std::string_view::npos && dash < mark) {
    mark = dash;
    mark_size = kEnDash.size();
  }
  if (mark == std::string_view::npos) {
    auto page = page_number(piece);
    if (!page) return false;
    pages.push_back(*page);
    return true;
  }
  auto first = page_number(base::trim_white_space(piece.substr(0, mark)));
  auto last = page_number(base::trim_white_space(piece.substr(mark + mark_size)));
  // Both ends must be present and in rising order: "3-" and "5-3" are refused. Checking the order
  // first also keeps the subtraction from wrapping around.
  if (!first || !last || *first > *last || *last - *first > kLongestRange) return false;
  // Leaves after the last page has been added; a `page <= *last` condition would never turn false
  // if the range ended at the largest 64-bit number.
  for (std::uint64_t page = *first;; ++page) {
    pages.push_back(page);
    if (page == *last) break;
  }
  return true;
}

const Json* key(const Json& step, std::string_view name) { return base::member(step, name); }

std::optional<std::string> text_key(const Json& step, std::string_view name) {
  const Json* value = key(step, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Gives the name behind "field:", with its letter case kept. An address without that prefix gives
// none, which one_step takes as a sign that the step is about pages.
std::optional<std::string> field_address(const Json* at) {
  if (at == nullptr || !at->is_string()) return std::nullopt;
  std::string_view text = strip_brackets(at->get_ref<const std::string&>());
  if (!text.starts_with("field:")) return std::nullopt;
  return std::string(base::trim_white_space(text.substr(6)));
}

// A missing key and an unreadable text both give none, so a caller that must tell them apart looks
// for the key first, as insert_step does.
std::optional<std::vector<std::uint64_t>> pages_at(const Json& step, std::string_view name) {
  const Json* value = key(step, name);
  if (value == nullptr) return std::nullopt;
  return parse_page_numbers(*value);
}

Json numbers_json(const std::vector<std::uint64_t>& pages) {
  Json out = Json::array();
  for (auto page : pages) out.push_back(page);
  return out;
}

using StepResult = std::expected<Json, Refusal>;

// Without an integer in 'by' the page turns by 90 degrees.
StepResult turn_step(const Json& step) {
  auto pages = pages_at(step, "at");
  if (!pages)
    return std::unexpected(Refusal("A turn names its page: {'op': 'rotate_page', 'at': 'page 2', 'by': 90}."));
  std::int64_t by = 90;
  if (const Json* given = key(step, "by"); given != nullptr && given->is_number_integer()) {
    if (!given->is_number_unsigned() || given->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      by = given->get<std::int64_t>();
  }
  // The remainder keeps the sign of `by`, so a negative one is lifted by a full turn: -90 becomes
  // 270, and 450 becomes 90. Both 360 and 0 come out as 0 and are refused, since they would change
  // nothing.
  std::int64_t reduced = by % 360;
  if (reduced < 0) reduced += 360;
  if (by % 90 != 0 || reduced == 0)
    return std::unexpected(Refusal("A page turns by 90, 180 or 270 degrees, clockwise (-90 is anticlockwise)."));
  Json out = Json::object();
  out["op"] = "rotate";
  out["pages"] = numbers_json(*pages);
  out["by"] = reduced;
  return out;
}

Json removal(const std::vector<std::uint64_t>& pages) {
  Json out = Json::object();
  out["op"] = "remove";
  out["pages"] = numbers_json(pages);
  return out;
}

StepResult move_step(const Json& step) {
  auto pages = pages_at(step, "at");
  const Json* to = key(step, "to");
  std::optional<std::uint64_t> place = to != nullptr ? whole_number(*to) : std::nullopt;
  // Exactly one page can move in a step, so 'pages 3-5' is refused here although it parses.
  if (!pages || pages->size() != 1 || !place)
    return std::unexpected(Refusal(
        "A move is {'op': 'move_page', 'at': 'page 4', 'to': 2} \u2014 the page as you read it, and the place it goes "
        "to."));
  Json out = Json::object();
  out["op"] = "move";
  out["page"] = pages->front();
  // Places count from 1; 0 is taken as the front as well and becomes 1.
  out["to"] = *place == 0 ? 1 : *place;
  return out;
}

StepResult insert_step(const Computer& computer, const std::vector<std::string>& folders, const Json& step) {
  // Without 'after', the pages go to the front. If the key is there but does not name a single
  // page, the step is refused, so that a mistyped place does not silently turn into the front.
  std::uint64_t after = 0;
  if (key(step, "after") != nullptr) {
    auto pages = pages_at(step, "after");
    if (!pages || pages->size() != 1)
      return std::unexpected(
          Refusal("Pages are put in after a page as you read it: 'after': 'page 2' ('page 0' is the front)."));
    after = pages->front();
  }
  auto from = text_key(step, "from");
  if (!from)
    return std::unexpected(Refusal(
        "Pages put in come from another PDF on their computer: {'op': 'insert_pages', 'after': 'page 2', 'from': "
        "'~/\u2026/other.pdf'}."));
  // The source file is resolved against the same folders as the edited one, so pages cannot be
  // named from a path that this resolution refuses.
  DOVRIK_TRY(item, road::resolve_member_item(computer, folders, *from, true));
  const std::filesystem::path* file = &item->path;
  std::string name = file->filename().string();
  if (road::file_kind(file->native()) != "pdf")
    return std::unexpected(Refusal(fmt::format("{} is not a PDF: pages are put in from a PDF.", name)));
  // Its bytes are read here, once, beneath its grant; the editor is handed them, never the path.
  auto read = road::read_member_bytes(computer, *item, kLargestEditedPdf);
  if (!read && read.error() == std::errc::file_too_large)
    return std::unexpected(Refusal(fmt::format(
        "{} is larger than the 256 MB of a PDF that dovrik puts pages in from on a computer.", name)));
  if (!read) return std::unexpected(Refusal(fmt::format("{} could not be opened as a PDF.", name)));
  // Null stands for all pages of the source. A 'pages' that is given but unreadable is refused, as
  // otherwise a typing error would insert the whole document.
  Json pages = nullptr;
  if (const Json* given = key(step, "pages"); given != nullptr && !given->is_null()) {
    auto numbers = parse_page_numbers(*given);
    if (!numbers) return std::unexpected(Refusal("Which of its pages: 'pages': '1-3' (none puts in all of it)."));
    pages = numbers_json(*numbers);
  }
  Json out = Json::object();
  out["op"] = "insert";
  out["after"] = after;
  // The bytes are copied into the step, which therefore stays complete after `read` is gone.
  out["pdf"] = Json::binary(std::vector<std::uint8_t>(read->bytes.begin(), read->bytes.end()));
  out["name"] = name;
  out["pages"] = std::move(pages);
  return out;
}

// The order of the tests decides what a step means: a field address first, then a named op, then
// 'from', and last a bare page with new_string. A step that fits several forms is taken as the
// first of them.
StepResult one_step(const Computer& computer, const std::vector<std::string>& folders, const Json& step) {
  std::optional<std::string> op = text_key(step, "op");
  // An empty op counts as none, so a step that leaves it blank is still recognized by its other
  // keys.
  if (op && op->empty()) op.reset();
  const Json* at = key(step, "at");

  // This stands before the test of op, so a field address wins whatever op says; such a text could
  // not be read as a page anyway.
  if (auto field = field_address(at)) {
    auto value = text_key(step, "new_string");
    if (!value)
      return std::unexpected(Refusal(
          fmt::format("A field is set with new_string: {{'at': 'field:{}', 'new_string': '\u2026'}}.", *field)));
    Json out = Json::object();
    out["op"] = "field";
    out["name"] = *field;
    out["value"] = *value;
    // Passed on so that the editor knows the value the agent expected; it is empty when none was
    // given.
    out["old"] = text_key(step, "old_string").value_or("");
    return out;
  }

  if (op) {
    if (*op == "rotate" || *op == "rotate_page" || *op == "rotate_pages") return turn_step(step);
    // With a removal op, new_string is not looked at; the op alone says what is meant.
    if (*op == "remove_page" || *op == "remove_pages" || *op == "delete_page" || *op == "delete_pages") {
      auto pages = pages_at(step, "at");
      if (!pages)
        return std::unexpected(
            Refusal("A removal names its pages: {'at': 'page 3', 'new_string': ''}, or 'pages 3-5'."));
      return removal(*pages);
    }
    if (*op == "move_page") return move_step(step);
    if (*op == "insert_page" || *op == "insert_pages") return insert_step(computer, folders, step);
    return std::unexpected(Refusal(fmt::format("'{}' is not a step a PDF takes. {}", *op, kGuide)));
  }
  // A step with 'from' needs no op, since no other step uses that key.
  if (key(step, "from") != nullptr) return insert_step(computer, folders, step);

  auto new_string = text_key(step, "new_string");
  if (!new_string) return std::unexpected(Refusal(kGuide));
  auto pages = pages_at(step, "at");
  if (!pages) return std::unexpected(Refusal(kGuide));
  // An empty new_string on a page means removal. Any other text would be an attempt to rewrite the
  // page's words, so it gets its own refusal and must never reach removal().
  if (!new_string->empty())
    return std::unexpected(Refusal(pdf_edit_guide(
        "A PDF's words are not rewritten here: a page is turned, removed, moved or put in, and a form's field set. ")));
  return removal(*pages);
}

// The single-edit form: old_string, new_string and the anchor's at and after.
Json single_step(const Json& arguments) {
  // Gives a single edit the shape of an entry in `edits`, so that one_step handles both. Only
  // these four keys are carried over, which leaves setting a field and removing pages within
  // reach; 'op' and 'from' need the list.
  Json step = Json::object();
  for (const char* name : {"old_string", "new_string"})
    if (const Json* value = base::member(arguments, name)) step[name] = *value;
  if (const Json* anchor = base::member(arguments, "anchor"); anchor != nullptr && anchor->is_object())
    for (const char* name : {"at", "after"})
      if (const Json* value = base::member(*anchor, name)) step[name] = *value;
  return step;
}

}  // namespace

// Reads a whole number or a text such as "Pages 1, 3-5 and 8", which gives 1, 3, 4, 5, 8. Order
// and repetitions are kept as written. One unreadable piece makes the whole text none, so that a
// step never acts on just a part of the pages meant.
std::optional<std::vector<std::uint64_t>> parse_page_numbers(const Json& value) {
  if (!value.is_string()) {
    auto page = value.is_number_integer() ? whole_number(value) : std::nullopt;
    if (!page) return std::nullopt;
    return std::vector<std::uint64_t>{*page};
  }
  std::string text = base::ascii_lower(strip_brackets(value.get_ref<const std::string&>()));
  std::string_view rest = text;
  // The longer word is tested first; otherwise "pages 2" would lose only "page" and leave "s 2",
  // which is no number.
  if (rest.starts_with("pages"))
    rest.remove_prefix(5);
  else if (rest.starts_with("page"))
    rest.remove_prefix(4);
  rest = base::trim_white_space(rest);

  std::vector<std::uint64_t> pages;
  std::size_t start = 0;
  while (start <= rest.size()) {
    // Commas and spaces both separate, so ", " yields an empty piece that is passed over below. It
    // also means that "3 - 5" falls into "3", "-" and "5" and is refused, while "3-5" is read.
    std::size_t end = rest.find_first_of(", ", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view piece = base::trim_white_space(rest.substr(start, end - start));
    if (!piece.empty() && piece != "and" && !add_piece(piece, pages)) return std::nullopt;
    // After the last piece this is one past the size, which ends the loop. An empty text runs
    // through once, adds nothing and is refused below.
    start = end + 1;
  }
  if (pages.empty()) return std::nullopt;
  return pages;
}

std::string pdf_edit_guide(std::string_view text) { return std::string(text) + std::string(kGuide); }

std::expected<std::vector<Json>, Refusal> parse_pdf_edits(const Computer& computer,
                                                            const std::vector<std::string>& folders,
                                                            const Json& arguments) {
  std::vector<Json> given;
  // If `edits` is missing or not an array, the arguments themselves are read as one edit. An empty
  // array adds no step and ends in "No change was given."
  if (const Json* edits = base::member(arguments, "edits"); edits != nullptr && edits->is_array())
    given.assign(edits->begin(), edits->end());
  else
    given.push_back(single_step(arguments));

  std::vector<Json> steps;
  for (const Json& step : given) {
    // An entry that is not an object is treated as one without keys, so it reaches the guide's
    // refusal instead of being skipped unnoticed.
    static const Json kNoKeys = Json::object();
    auto parsed = one_step(computer, folders, step.is_object() ? step : kNoKeys);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    steps.push_back(std::move(*parsed));
  }
  if (steps.empty()) return std::unexpected(Refusal("No change was given."));
  return steps;
}

}  // namespace dovrik::computer::pdf
