/*
 * Turns the agent's edit arguments into the list of operations the app script runs. Arguments
 * become steps, either one per entry of `edits` or a single one from the top level, and each step
 * goes to the parser for its kind: paragraphs, slides or sheet cells. The address parsers accept
 * labels as a read prints them, brackets included. A step that cannot be understood ends the parse
 * with a refusal that shows the right form, so no partial list comes out.
 */
#include "computer/office/iwork_steps.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"

namespace dovrik::computer::office {
namespace {

using road::Refusal;

constexpr std::string_view kParagraphPlace =
    "Name the paragraph as a read prints it: anchor={'at': 'p12'} to change it, {'after': 'p12'} to add one after "
    "it \u2014 with new_string.";
constexpr std::string_view kMovePlace =
    "A move is {'op': 'move_slide', 'at': 's4', 'to': 2} \u2014 the slide as you read it, and the place it goes to.";
constexpr std::string_view kNewSlidePlace =
    "A new slide is anchor={'after': 's2'} with new_string 'Title\\n\\nline\\nline' ('s0' puts it at the front).";
constexpr std::string_view kDeckPlace =
    "Name where the change goes as a read prints it: 's3/2' (slide 3, text box 2), 's3/notes', or 's3' for the "
    "slide.";
constexpr std::string_view kCellPlace =
    "Name the cell as a read prints it: anchor={'at': 'Sheet 1/Table 1!B7'} with new_string (a value, or a formula "
    "starting with =).";

// The optionals keep "not given" apart from "given as empty", a difference that matters: an empty
// `new_string` at a slide deletes it, while a missing one is refused. `to` points into the
// caller's arguments, which must outlive the step.
struct Step {
  std::optional<std::string> at, after, new_string;
  std::string old_string, op;
  const Json* to = nullptr;
};

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  if (auto text = base::text_member(object, key)) return std::string(*text);
  return std::nullopt;
}

Step step_of(const Json& element) {
  Step step;
  // An element that is not an object gives a blank step, which the parser of its kind then
  // refuses.
  if (!element.is_object()) return step;
  step.at = text_of(element, "at");
  step.after = text_of(element, "after");
  step.new_string = text_of(element, "new_string");
  step.old_string = text_of(element, "old_string").value_or("");
  step.op = text_of(element, "op").value_or("");
  if (const Json* to = base::member(element, "to"); to != nullptr && to->is_number()) step.to = to;
  return step;
}

// The one step written at the arguments' top level.
Step top_level_step(const Json& arguments) {
  // Neither `op` nor `to` is taken from the top level, so a slide move has to be written inside
  // `edits`.
  Step step;
  step.new_string = text_of(arguments, "new_string");
  step.old_string = text_of(arguments, "old_string").value_or("");
  if (const Json* anchor = base::member(arguments, "anchor"); anchor != nullptr && anchor->is_object()) {
    step.at = text_of(*anchor, "at");
    step.after = text_of(*anchor, "after");
  }
  return step;
}

// Strips only the opening side: "[p12]" becomes "p12]". The callers deal with a closing bracket
// themselves, by stopping at it or trimming it.
std::string_view without_brackets(std::string_view text) {
  text = base::trim_white_space(text);
  while (text.starts_with('[')) text.remove_prefix(1);
  return base::trim_white_space(text);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The run of digits at the front, as a 32-bit number; the rest after it.
std::optional<std::uint32_t> leading_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  std::uint32_t value = 0;
  // A number above 4294967295 fails here just as a missing one does, and `text` is then left as it
  // was.
  if (n == 0 || std::from_chars(text.data(), text.data() + n, value).ec != std::errc()) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

// The letter (either case) followed by a whole number and nothing else.
std::optional<std::uint32_t> lettered_number(std::string_view text, char letter) {
  text = base::trim_white_space(text);
  // `letter` must be given in lower case; the sum yields its capital.
  if (text.empty() || (text[0] != letter && text[0] != letter - 'a' + 'A')) return std::nullopt;
  text.remove_prefix(1);
  auto number = leading_number(text);
  if (!number || !text.empty()) return std::nullopt;
  return number;
}

// Letters then digits, upper-cased; trailing "]" dropped.
std::optional<std::string> cell_name(std::string_view text) {
  text = base::trim_white_space(text);
  while (text.ends_with(']')) text.remove_suffix(1);
  std::string cell = ascii_upper(base::trim_white_space(text));
  std::size_t letters = 0;
  while (letters < cell.size() && is_letter(cell[letters])) ++letters;
  std::size_t digits = letters;
  while (digits < cell.size() && is_digit(cell[digits])) ++digits;
  if (letters == 0 || digits == letters || digits != cell.size()) return std::nullopt;
  return cell;
}

std::expected<Json, Refusal> pages_op(const Step& step) {
  // A readable `at` wins over `after`. An unreadable one falls through, so `after` may still
  // apply.
  if (auto at = step.at ? parse_paragraph_address(*step.at) : std::nullopt) {
    if (!step.new_string) return std::unexpected(Refusal(kParagraphPlace));
    return Json{{"op", "para"}, {"at", *at}, {"old", step.old_string}, {"new", *step.new_string}};
  }
  if (auto after = step.after ? parse_paragraph_address(*step.after) : std::nullopt; after && step.new_string)
    return Json{{"op", "insert"}, {"at", *after}, {"new", *step.new_string}};
  return std::unexpected(Refusal(kParagraphPlace));
}

// Returns nothing, not a refusal, when the address is no table cell, so that the caller can try
// its other forms. "[s3/t1!b2]" gives slide 3, table 1, cell "B2".
std::optional<Json> deck_cell_op(const Step& step) {
  if (!step.at || !step.new_string) return std::nullopt;
  std::string_view at = without_brackets(*step.at);
  auto bang = at.find('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string_view place = at.substr(0, bang);
  auto slash = place.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto slide = lettered_number(place.substr(0, slash), 's');
  auto table = lettered_number(place.substr(slash + 1), 't');
  auto cell = cell_name(at.substr(bang + 1));
  if (!slide || !table || !cell) return std::nullopt;
  return Json{{"op", "cell"}, {"slide", *slide}, {"table", *table}, {"cell", *cell}, {"old", step.old_string},
              {"new", *step.new_string}};
}

bool is_whole_number(const Json& to) {
  if (to.is_number_unsigned()) return true;
  if (to.is_number_integer()) return to.get<std::int64_t>() >= 0;
  return false;  // 2.0 is not written as a whole number
}

// Takes the first line that is not blank as the title, without its leading "#" marks, and the
// lines after it as the body: "# Plan\n\n- one\ntwo" gives the title "Plan" and the lines "one"
// and "two". Text that is all blank gives an empty title and no lines.
Json new_slide_op(std::uint32_t after, std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    auto end = text.find('\n', start);
    // On the last line `end` is npos; the length is then larger than what remains, and substr cuts
    // it to the end of the text.
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string title;
  std::size_t next = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = base::trim_white_space(lines[i]);
    if (line.empty()) continue;
    while (line.starts_with('#')) line.remove_prefix(1);
    title = std::string(base::trim_white_space(line));
    next = i + 1;
    break;
  }
  std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  return Json{{"op", "add_slide"}, {"after", after}, {"title", title}, {"lines", slide_body_lines(rest)}};
}

std::expected<Json, Refusal> deck_op(const Step& step) {
  // Must come first. The slide parser would read "s3/t1!B2" as item "t1" of slide 3, and the step
  // would be refused below as an unknown address.
  if (auto cell = deck_cell_op(step)) return std::move(*cell);
  if (step.op == "move_slide") {
    auto slide = step.at ? parse_slide_address(*step.at) : std::nullopt;
    // A move takes a whole slide, so an address with an item, such as s4/2, is refused.
    if (!slide || slide->item || step.to == nullptr || !is_whole_number(*step.to))
      return std::unexpected(Refusal(kMovePlace));
    return Json{{"op", "move_slide"}, {"slide", slide->slide}, {"to", *step.to}};
  }
  if (step.after) {
    auto after = parse_slide_address(*step.after);
    if (!after || after->item || !step.new_string) return std::unexpected(Refusal(kNewSlidePlace));
    return new_slide_op(after->slide, *step.new_string);
  }
  auto at = step.at ? parse_slide_address(*step.at) : std::nullopt;
  if (!at || !step.new_string) return std::unexpected(Refusal(kDeckPlace));
  if (at->item) {
    Json item;
    if (*at->item == "notes") {
      item = "notes";
    } else {
      // Apart from "notes", an item must be digits to its end: "2" passes, "2b" and "t1" do not.
      std::string_view digits = *at->item;
      auto number = leading_number(digits);
      if (!number || !digits.empty())
        return std::unexpected(Refusal(fmt::format("s{}/{} is not an address a read printed.", at->slide, *at->item)));
      item = *number;
    }
    return Json{{"op", "text"}, {"slide", at->slide}, {"item", item}, {"old", step.old_string},
                {"new", *step.new_string}};
  }
  // At a bare slide address, empty text means removal. Other text is refused, since it does not
  // say which text box it is for.
  if (!step.new_string->empty())
    return std::unexpected(Refusal(
        fmt::format("s{0} is a whole slide. To change its words, name the text box as a read prints it ('s{0}/1'); "
                    "to add a slide after it, use 'after'; to remove it, new_string=''.",
                    at->slide)));
  return Json{{"op", "delete_slide"}, {"slide", at->slide}};
}

std::expected<Json, Refusal> sheet_op(const Step& step) {
  if (!step.at || !step.new_string) return std::unexpected(Refusal(kCellPlace));
  std::string_view at = *step.at;
  // "Sheet 1/Table 1!b7" is split at the "!" into the place and the cell, then the place at its
  // slash, giving "Sheet 1", "Table 1" and "B7".
  auto bang = at.find('!');
  if (bang == std::string_view::npos) return std::unexpected(Refusal(kCellPlace));
  auto cell = cell_name(at.substr(bang + 1));
  if (!cell) return std::unexpected(Refusal(kCellPlace));
  std::string_view place = at.substr(0, bang);
  while (place.starts_with('[')) place.remove_prefix(1);
  place = base::trim_white_space(place);
  // Stays null when the place names a sheet alone, as in "Sheet 1!B7"; the script receives that
  // null.
  Json table = nullptr;
  std::string_view sheet = place;
  if (auto slash = place.find('/'); slash != std::string_view::npos) {
    sheet = base::trim_white_space(place.substr(0, slash));
    table = std::string(base::trim_white_space(place.substr(slash + 1)));
  }
  return Json{{"op", "cell"}, {"sheet", std::string(sheet)}, {"table", table}, {"cell", *cell},
              {"old", step.old_string}, {"new", *step.new_string}};
}

}  // namespace

// "[s3/Notes]" gives slide 3 and item "notes". The item ends at the first character that is not a
// letter or digit, which is how a closing bracket falls away. Zero is accepted as a number,
// because 's0' stands for the front of the deck.
std::optional<SlideAddress> parse_slide_address(std::string_view text) {
  text = without_brackets(text);
  if (text.empty() || (text[0] != 's' && text[0] != 'S')) return std::nullopt;
  text.remove_prefix(1);
  auto slide = leading_number(text);
  if (!slide) return std::nullopt;
  text = base::trim_white_space(text);
  if (!text.starts_with('/')) return SlideAddress{*slide, std::nullopt};
  text = base::trim_white_space(text.substr(1));
  std::size_t n = 0;
  while (n < text.size() && (is_letter(text[n]) || is_digit(text[n]))) ++n;
  if (n == 0) return std::nullopt;
  return SlideAddress{*slide, base::ascii_lower(text.substr(0, n))};
}

std::optional<std::uint32_t> parse_paragraph_address(std::string_view text) {
  text = without_brackets(text);
  if (text.empty() || (text[0] != 'p' && text[0] != 'P')) return std::nullopt;
  text.remove_prefix(1);
  // What follows the digits is ignored, so "p12]" still gives 12.
  return leading_number(text);
}

std::vector<std::string> slide_body_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string_view text = base::trim_white_space(line);
    if (text.empty()) continue;
    // Repeated marks go too, so "--one" becomes "one". The loop stops at a space: "- * one" keeps
    // its second mark. A line holding just a mark stays in the list as an empty line.
    for (;;) {
      if (text.starts_with('*') || text.starts_with('-')) text.remove_prefix(1);
      else if (text.starts_with("\u2022")) text.remove_prefix(3);
      else break;
    }
    out.emplace_back(base::trim_white_space(text));
  }
  return out;
}

std::expected<Json, Refusal> parse_iwork_edits(std::string_view kind, const Json& arguments) {
  std::vector<Step> steps;
  // An `edits` array takes precedence over an anchor at the top level, even when it is empty; that
  // case ends in the "No change" refusal below.
  if (const Json* edits = base::member(arguments, "edits"); edits != nullptr && edits->is_array()) {
    for (const Json& element : *edits) steps.push_back(step_of(element));
  } else {
    steps.push_back(top_level_step(arguments.is_object() ? arguments : Json::object()));
  }
  Json ops = Json::array();
  for (const Step& step : steps) {
    // Operations keep the order of the steps. Any kind besides "pages" and "key" is parsed as
    // sheet cells.
    DOVRIK_TRY(op, kind == "pages" ? pages_op(step) : kind == "key" ? deck_op(step) : sheet_op(step));
    ops.push_back(std::move(*op));
  }
  if (ops.empty()) return std::unexpected(Refusal("No change was given."));
  return ops;
}

}  // namespace dovrik::computer::office
