/*
 * Reads the interactive form of a PDF and sets one field in it. read_pdf_fields walks the tree
 * under /AcroForm /Fields and builds an entry for each node that has a name and a type.
 * set_pdf_field runs that walk afresh, looks the name up, refuses what cannot be set, and then
 * writes through the object handles kept in the entry, so the change lands in the open QPDF
 * document. Entries are snapshots: after a set, an entry read earlier still holds the old value.
 */
#include "platform/host/pdf_module/pdf_form.h"

#include <set>

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::platform::host::pdf {
namespace {


// Takes the bytes after the byte-order mark, two to a unit with the high byte first; an odd last
// byte is dropped.
std::string utf16be_text(std::string_view bytes) {
  std::string out;
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    // A high surrogate joins the low one after it, which the extra ++i then skips: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      base::append_utf8(out, 0xFFFD);
    } else {
      base::append_utf8(out, u);
    }
  }
  return out;
}

// Gives a null object when asked of something that is no dictionary, so lookups can be chained, as
// /AP then /N, without a check between them.
QPDFObjectHandle entry(QPDFObjectHandle object, const char* key) {
  if (!object.isDictionary()) return QPDFObjectHandle::newNull();
  return object.getKey(key);
}

std::string state_name(const std::string& key) {
  return base::utf8_lossy_by_byte(key.starts_with('/') ? key.substr(1) : key);
}

// The appearance state names of a widget's normal appearance, in the dictionary's order.
std::vector<std::string> appearance_states(QPDFObjectHandle widget) {
  std::vector<std::string> out;
  // For a widget with named states /N is a dictionary; where it is a single stream there are no
  // states, and the list stays empty.
  QPDFObjectHandle normal = entry(entry(widget, "/AP"), "/N");
  if (!normal.isDictionary()) return out;
  // getKeys returns a sorted set, so the names come in byte order, which decides the option
  // checkbox_state takes as "on".
  for (const std::string& key : normal.getKeys()) out.push_back(state_name(key));
  return out;
}

// The flag 65536 is tested before 32768, so a /Btn with both is a button. An unknown type is a
// button too, and set_pdf_field refuses to set those.
std::string kind_of(const std::string& type, std::int64_t flags) {
  if (type == "Tx") return "text";
  if (type == "Ch") return "choice";
  if (type == "Sig") return "signature";
  if (type == "Btn") {
    if (flags & 65536) return "button";
    if (flags & 32768) return "radio";
    return "checkbox";
  }
  return "button";
}

// For a checkbox or radio field, the state names of its widgets except "Off", each once, in the
// order first met. For a choice field, the /Opt entries: an array entry gives its second item, or
// an empty text if it has fewer than two. Other kinds have no options.
std::vector<std::string> options_of(const std::string& kind, QPDFObjectHandle object,
                                    const std::vector<QPDFObjectHandle>& widgets) {
  std::vector<std::string> out;
  if (kind == "checkbox" || kind == "radio") {
    for (const auto& widget : widgets)
      for (std::string& state : appearance_states(widget))
        if (state != "Off" && std::find(out.begin(), out.end(), state) == out.end()) out.push_back(std::move(state));
  } else if (kind == "choice") {
    QPDFObjectHandle list = entry(object, "/Opt");
    if (!list.isArray()) return out;
    for (int i = 0; i < list.getArrayNItems(); ++i) {
      QPDFObjectHandle item = list.getArrayItem(i);
      if (item.isArray())
        out.push_back(item.getArrayNItems() >= 2 ? pdf_text_of(item.getArrayItem(1)) : std::string());
      else
        out.push_back(pdf_text_of(item));
    }
  }
  return out;
}

// A node still to be visited, with what it takes from above: the full name of its parent, and the
// type and flags that hold unless the node has its own.
struct WalkEntry {
  std::string parent;
  std::optional<std::string> type;
  std::int64_t flags = 0;
  QPDFObjectHandle node;
};

// The same on/off rule as in pdf_field_json, so that a listed value can come back as `old` and
// match.
std::string checkbox_value(const std::string& value) { return value.empty() || value == "Off" ? "off" : "on"; }

// The state name that a given value stands for, or nothing if the value is not understood. The
// "on" state is the field's first option, or "Yes" without options. The words are compared without
// regard to case, the state name exactly.
std::optional<std::string> checkbox_state(const PdfField& field, const std::string& value) {
  std::string on = field.options.empty() ? "Yes" : field.options.front();
  std::string lower = base::ascii_lower(value);
  for (const char* word : {"1", "x", "on", "yes", "true", "checked"})
    if (lower == word) return on;
  // Tested before the "off" words: a box whose only state is named "0" is switched on by "0", not
  // off.
  if (value == on) return on;
  for (const char* word : {"", "0", "no", "off", "false", "unchecked"})
    if (lower == word) return "Off";
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

StepFailure refusal(std::string text) { return StepFailure{std::move(text)}; }

}  // namespace

std::string pdf_text_of(QPDFObjectHandle object) {
  if (object.isName()) return state_name(object.getName());
  if (!object.isString()) return {};
  std::string bytes = object.getStringValue();
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return utf16be_text(std::string_view(bytes).substr(2));
  std::string out;
  // ISO 8859-1 bytes equal the first 256 code points, so each byte is appended as one: E9 becomes
  // U+00E9.
  for (unsigned char c : bytes) base::append_utf8(out, c);
  return out;
}

QPDFObjectHandle pdf_text_string(const std::string& text) {
  // Control characters, line breaks among them, are not plain and go out as UTF-16. Bytes of 0x80
  // and above fail the test whether char is signed or not. An empty text is plain.
  bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (plain) return QPDFObjectHandle::newString(text);
  std::string bytes = "\xFE\xFF";
  // For example, U+00E9 is written as FE FF 00 E9, which pdf_text_of reads back.
  for (char16_t unit : base::to_utf16(text)) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return QPDFObjectHandle::newString(bytes);
}

std::map<std::string, PdfField> read_pdf_fields(QPDF& pdf) {
  std::map<std::string, PdfField> form;
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle acroform = entry(root, "/AcroForm");
  QPDFObjectHandle fields = entry(acroform, "/Fields");
  if (!fields.isArray()) return form;

  // Only indirect objects are taken, here and among /Kids, because the visited set tells nodes
  // apart by object number, which direct objects lack.
  std::vector<WalkEntry> stack;
  for (int i = 0; i < fields.getArrayNItems(); ++i)
    if (QPDFObjectHandle item = fields.getArrayItem(i); item.isIndirect())
      stack.push_back(WalkEntry{{}, std::nullopt, 0, item});

  // A hostile file's /Kids may lead back to a node already taken: each node is visited once.
  std::set<QPDFObjGen> visited;
  while (!stack.empty()) {
    WalkEntry at = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(at.node.getObjGen()).second) continue;
    QPDFObjectHandle node = at.node;

    std::string title = pdf_text_of(entry(node, "/T"));
    // Titles are joined with dots: "b" below "a" is "a.b". A node without a title goes by its
    // parent's name.
    std::string name = at.parent.empty() ? title : title.empty() ? at.parent : at.parent + "." + title;
    // The node's own type and flags replace the inherited ones before they are handed to the
    // fields below.
    if (QPDFObjectHandle type = entry(node, "/FT"); type.isName()) at.type = state_name(type.getName());
    if (QPDFObjectHandle flags = entry(node, "/Ff"); flags.isInteger()) at.flags = flags.getIntValue();

    // A kid with a /T is a field of its own and is walked later; any other kid is a widget that
    // shows this field.
    std::vector<QPDFObjectHandle> fields_below, widgets;
    bool has_kids = false;
    if (QPDFObjectHandle kids = entry(node, "/Kids"); kids.isArray()) {
      for (int i = 0; i < kids.getArrayNItems(); ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        if (!kid.isIndirect()) continue;
        has_kids = true;
        (kid.isDictionary() && kid.hasKey("/T") ? fields_below : widgets).push_back(kid);
      }
    }
    for (const auto& kid : fields_below) stack.push_back(WalkEntry{name, at.type, at.flags, kid});

    // Comes after the kids are pushed: a node without a name or type gives no entry, yet the
    // fields below it are still read.
    if (name.empty() || !at.type) continue;
    PdfField field;
    field.name = name;
    field.kind = kind_of(*at.type, at.flags);
    field.readonly = (at.flags & 1) != 0;
    field.value = pdf_text_of(entry(node, "/V"));
    // A field without indirect kids is its own widget: field and appearance share one dictionary.
    field.widgets = has_kids ? std::move(widgets) : std::vector<QPDFObjectHandle>{node};
    field.options = options_of(field.kind, node, field.widgets);
    field.object = node;
    // When two nodes have the same full name, the one visited later stays. The stack is taken from
    // its end, so of two such entries in /Fields the earlier one wins.
    form[name] = std::move(field);
  }
  return form;
}

// Returns nothing on success, and fills `sentence` only then. Refusals come before the first write
// to the field.
std::optional<StepFailure> set_pdf_field(QPDF& pdf, const std::string& name, const std::string& value,
                                         const std::string& old, std::string& sentence) {
  auto form = read_pdf_fields(pdf);
  auto found = form.find(name);
  if (found == form.end())
    return refusal(fmt::format("This PDF has no field called \"{}\" \u2014 name it as the read lists it.", name));
  const PdfField& field = found->second;
  if (field.kind == "button") return refusal(fmt::format("\"{}\" is a button on the form, not a value.", name));
  if (field.kind == "signature")
    return refusal(fmt::format(
        "\"{}\" is a signature field: a signature is never placed by dovrik \u2014 it is theirs to sign.", name));
  if (field.readonly) return refusal(fmt::format("\"{}\" is read-only on this form.", name));
  // A checkbox is compared as "on" or "off", the form in which it is listed, not by its state
  // name.
  std::string current = field.kind == "checkbox" ? checkbox_value(field.value) : field.value;
  if (!old.empty() && old != current)
    return refusal(fmt::format("\"{}\" is now \"{}\", not \"{}\" \u2014 read it again.", name, current, old));

  QPDFObjectHandle object = field.object;
  if (!object.isDictionary()) return StepFailure{};
  // A widget was only known to be an indirect kid, so its type is checked here, before /V changes,
  // and not halfway through the writes.
  for (QPDFObjectHandle widget : field.widgets)
    if (!widget.isDictionary()) return StepFailure{};
  auto one_of = [&] {
    return refusal(fmt::format("\"{}\" is one of {}.", name, joined(field.options, ", ")));
  };
  auto has = [&](const std::string& option) {
    return std::find(field.options.begin(), field.options.end(), option) != field.options.end();
  };

  if (field.kind == "text") {
    object.replaceKey("/V", pdf_text_string(value));
  } else if (field.kind == "choice") {
    // A choice field that lists no options takes any value; a radio field without options takes
    // none.
    if (!field.options.empty() && !has(value)) return one_of();
    object.replaceKey("/V", pdf_text_string(value));
  } else if (field.kind == "radio") {
    if (!has(value)) return one_of();
    object.replaceKey("/V", QPDFObjectHandle::newName("/" + value));
    // The widgets are copied handles to the same objects, so replaceKey changes the document. With
    // states "A" and "B" on two widgets and the value "B", the first gets /Off and the second /B.
    for (auto widget : field.widgets) {
      auto states = appearance_states(widget);
      bool shows = std::find(states.begin(), states.end(), value) != states.end();
      widget.replaceKey("/AS", QPDFObjectHandle::newName(shows ? "/" + value : std::string("/Off")));
    }
  } else {
    auto state = checkbox_state(field, value);
    if (!state) return refusal(fmt::format("\"{}\" is a checkbox: set it to on or off.", name));
    object.replaceKey("/V", QPDFObjectHandle::newName("/" + *state));
    for (auto widget : field.widgets) widget.replaceKey("/AS", QPDFObjectHandle::newName("/" + *state));
  }

  // No appearance is drawn here, so /NeedAppearances asks the viewer to build it from the new
  // value.
  QPDFObjectHandle root = pdf.getRoot();
  if (root.isDictionary()) {
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (acroform.isIndirect()) {
      if (!acroform.isDictionary()) return StepFailure{};
      acroform.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    } else if (acroform.isDictionary()) {
      acroform.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
      root.replaceKey("/AcroForm", acroform);
    }
  }
  sentence = fmt::format("Set \"{}\" to \"{}\".", name, value);
  return std::nullopt;
}

base::Json pdf_field_json(const std::string& name, const PdfField& field) {
  base::Json out = base::Json::object();
  out["name"] = name;
  out["kind"] = field.kind;
  out["value"] = field.kind == "checkbox" ? (field.value.empty() || field.value == "Off" ? "off" : "on") : field.value;
  out["options"] = field.options;
  out["readonly"] = field.readonly;
  return out;
}


}  // namespace dovrik::platform::host::pdf
