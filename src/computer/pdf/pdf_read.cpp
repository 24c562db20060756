/*
 * Adds to the answer of a PDF read what the agent needs for changing the file: how edits are
 * written, and the form's fields with their current values. add_pdf_form_to_read first rules out
 * answers by their arguments alone, then resolves the path, loads the form and appends the text to
 * the answer's note. Whenever one of these steps does not succeed, the answer goes back as it
 * came, so a successful read does not fail because of the form. The size limit is shared with
 * editing.
 */
#include "computer/pdf/pdf_read.h"

#include <fmt/format.h>

#include "base/text.h"
#include "computer/road/file_bytes.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/pdf/pdf_edit.h"
#include "platform/pdf_objects.h"

namespace dovrik::computer::pdf {
namespace {

// A limit on the lines in the note, not on the form: with 130 fields, 100 are listed and the note
// ends its list with "(and 30 more fields)".
constexpr std::size_t kFieldsListed = 100;

// An empty value is spelled out, since a pair of quotes with nothing between them is easily
// overlooked.
std::string shown(const std::string& value) { return value.empty() ? "(empty)" : "\"" + value + "\""; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

// Items that are not strings are dropped without an error, and a value that is not an array gives
// an empty list.
std::vector<std::string> json_texts(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& item : array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::optional<PdfFormSummary> pdf_form_of(Computer& computer, const road::MemberPath& item) {
  if (!computer.platform().pdf_objects) return std::nullopt;
  auto read = road::read_member_bytes(computer, item, kLargestEditedPdf);
  if (!read) return std::nullopt;
  return computer.platform().pdf_objects->read_form(read->bytes);
}

// Builds one line for a field, such as `- field:City (one of Oslo, Rome): "Rome"`. The "field:"
// prefix is the address that an edit's 'at' takes, so the name is printed unchanged. Missing or
// wrongly typed members count as empty, or as not read-only.
std::string pdf_form_lines(const Json& field) {
  std::string name = base::text_member(field, "name").value_or("");
  std::string kind = base::text_member(field, "kind").value_or("");
  std::string value = base::text_member(field, "value").value_or("");
  const Json* readonly = base::member(field, "readonly");
  std::string ro = readonly != nullptr && readonly->is_boolean() && readonly->get<bool>() ? ", read-only" : "";
  const Json* options_json = base::member(field, "options");
  std::vector<std::string> options = options_json != nullptr ? json_texts(*options_json) : std::vector<std::string>{};
  // A choice that lists no options falls through to the last line and shows its kind there, as
  // "one of" with nothing after it would tell the agent nothing.
  if (kind == "radio" || (kind == "choice" && !options.empty()))
    return fmt::format("- field:{} (one of {}{}): {}", name, joined(options), ro, shown(value));
  if (kind == "checkbox") return fmt::format("- field:{} (checkbox{}): {}", name, ro, value);
  if (kind == "button") return fmt::format("- field:{} (a button, not a value)", name);
  if (kind == "signature") return fmt::format("- field:{} (signature): never filled by dovrik", name);
  return fmt::format("- field:{} ({}{}): {}", name, kind, ro, shown(value));
}

// Each part begins with a space so that it can follow an existing note directly;
// add_pdf_form_to_read trims the ends of the joined text.
std::string pdf_read_note(const Json& form) {
  std::string note;
  const Json* encrypted = base::member(form, "encrypted");
  // An encrypted file gets no editing instructions, because edit_pdf would refuse the steps. Its
  // fields are still listed below.
  if (encrypted != nullptr && encrypted->is_boolean() && encrypted->get<bool>())
    note += " Its maker protected it (it is encrypted), so it is read and not changed here.";
  else
    note +=
        " Change it IN PLACE with Edit(address, edits=[\u2026]) \u2014 each step names a page by its number as you "
        "read it: {'op': 'rotate_page', 'at': 'page 2', 'by': 90} turns it clockwise (90, 180 or 270); {'at': 'page "
        "3', 'new_string': ''} removes it ('pages 3-5' several); {'op': 'move_page', 'at': 'page 4', 'to': 2} moves "
        "it; {'op': 'insert_pages', 'after': 'page 2', 'from': '~/\u2026/other.pdf', 'pages': '1-3'} puts in pages "
        "of another PDF on their computer ('page 0' is the front; no 'pages' puts in all of it). Several steps go in "
        "one `edits`, and a refused one changes nothing.";
  const Json* fields = base::member(form, "fields");
  if (fields != nullptr && fields->is_array() && !fields->empty()) {
    note +=
        " Its form's fields, each set by its name with anchor={'at': 'field:<name>'} and new_string (a checkbox "
        "takes on or off; one of several takes one of them). A signature is never placed: that is theirs.\n";
    for (std::size_t i = 0; i < fields->size() && i < kFieldsListed; ++i)
      note += (i > 0 ? "\n" : "") + pdf_form_lines((*fields)[i]);
    if (fields->size() > kFieldsListed) note += fmt::format("\n(and {} more fields)", fields->size() - kFieldsListed);
  }
  note += " To see how a page looks \u2014 a scan, a form, a chart \u2014 See(address, part).";
  return note;
}

// Looks at the arguments and the answer without opening a file, so that reads of other kinds cost
// next to nothing.
bool may_concern_pdf_read(const road::Act& act, const Json& answer) {
  const Json* arguments = &act.arguments;
  if (!arguments->is_object()) return false;
  // A read that starts further in is a continuation, and the note belongs to the start; an offset
  // of 0 passes. Unsigned values are compared as unsigned, since a very large one could turn
  // negative as a signed number and slip through.
  if (const Json* offset = base::member(*arguments, "offset"); offset != nullptr && offset->is_number_integer()) {
    if (offset->is_number_unsigned() ? offset->get<std::uint64_t>() > 0 : offset->get<std::int64_t>() > 0)
      return false;
  }
  // A part (an earlier version, an entry) is not the file whose form is listed.
  if (!base::trim_white_space(base::text_member(*arguments, "part").value_or("")).empty()) return false;
  // `success` must be present and exactly true; a missing member or one of another type counts as
  // a failed read.
  const Json* success = base::member(answer, "success");
  if (success == nullptr || !success->is_boolean() || !success->get<bool>()) return false;
  return road::file_kind(base::trim_white_space(base::text_member(*arguments, "path").value_or(""))) == "pdf";
}

Json add_pdf_form_to_read(Computer& computer, const road::Act& act, Json answer) {
  if (!may_concern_pdf_read(act, answer)) return answer;
  std::string path = read(act, road::arg::Text{"path"});
  auto item = road::resolve_member_item(computer, computer.config_snapshot().folders, path, true);
  // The kind is checked again on the resolved path, because that is the file to be loaded and its
  // name may differ from the text in the arguments.
  if (!item || road::file_kind(item->path.native()) != "pdf") return answer;
  auto form = pdf_form_of(computer, *item);
  if (!form) return answer;
  Json summary = Json::object();
  summary["encrypted"] = form->encrypted;
  summary["fields"] = form->fields;
  // The existing note stays in front and the PDF's text follows it; an answer without a note gets
  // one.
  std::string note = base::text_member(answer, "note").value_or("") + pdf_read_note(summary);
  answer["note"] = std::string(base::trim_white_space(note));
  return answer;
}

}  // namespace dovrik::computer::pdf
