#pragma once
// What only this computer tells about a PDF that the agent read whole: whether it is encrypted, and its form.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/member_paths.h"
#include "platform/pdf_objects.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::pdf {

using base::Json;

using PdfFormSummary = platform::PdfForm;

// None when the file cannot be opened or loaded as a PDF, or PDFs are not read on this machine. The file is read
// once through its descriptor beneath its grant.
std::optional<PdfFormSummary> pdf_form_of(Computer& computer, const road::MemberPath& item);
// From {encrypted, fields}.
std::string pdf_read_note(const Json& form);
std::string pdf_form_lines(const Json& field);
std::vector<std::string> json_texts(const Json& array);

// Whether the answer is a successful whole read of a file the act names, so that the PDF's note may follow.
bool may_concern_pdf_read(const road::Act& act, const Json& answer);
// The answer with the PDF's paragraph after its `note`, or unchanged. Parses the file: run it on a blocking worker.
Json add_pdf_form_to_read(Computer& computer, const road::Act& act, Json answer);

}  // namespace dovrik::computer::pdf
