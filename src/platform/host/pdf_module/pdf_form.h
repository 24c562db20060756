#pragma once
// A PDF's interactive form: its fields read into typed entries, and one field set as an edit step.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/json.h"
#include "platform/pdf_objects.h"

namespace dovrik::platform::host::pdf {

struct PdfField {
  std::string name;
  std::string kind;  // text, choice, signature, checkbox, radio or button
  std::string value;
  std::vector<std::string> options;
  bool readonly = false;
  std::vector<QPDFObjectHandle> widgets;
  QPDFObjectHandle object;
};

// Full name → field, in byte order of the names. Never fails: what cannot be read gives no field; a field
// tree that leads back to a node already visited is read once.
std::map<std::string, PdfField> read_pdf_fields(QPDF& pdf);

// {name, kind, value, options, readonly}
base::Json pdf_field_json(const std::string& name, const PdfField& field);

// The text of a name or a string (UTF-16 with its byte-order mark, else ISO 8859-1); empty for anything else.
std::string pdf_text_of(QPDFObjectHandle object);
// A literal string for printable ASCII, else UTF-16BE behind FE FF.
QPDFObjectHandle pdf_text_string(const std::string& text);

// The outcome of a step of an edit run: its sentence, or a refusal text, or a failure without text.
using StepFailure = platform::PdfStepFailure;

// Sets the field `name` to `value`; `old`, when not empty, must be the value the field now holds.
std::optional<StepFailure> set_pdf_field(QPDF& pdf, const std::string& name, const std::string& value,
                                         const std::string& old, std::string& sentence);

}  // namespace dovrik::platform::host::pdf
