#pragma once
// The edit run on a PDF: pages turned, removed, moved and put in, fields set, and the whole document written.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/json.h"
#include "platform/host/pdf_module/pdf_form.h"

namespace dovrik::platform::host::pdf {

using base::Json;

using platform::PdfEdited;

// Runs the steps on the document in `source` (its whole bytes) and writes the result to memory.
std::expected<PdfEdited, StepFailure> apply_pdf_edits(std::string_view source, const std::vector<Json>& steps);

// The page of the file as it was read, or the sentence why there is none.
std::expected<QPDFObjectHandle, StepFailure> page_of_number(const std::vector<QPDFObjectHandle>& table,
                                                            std::uint64_t number,
                                                            const std::vector<std::uint64_t>& removed);

// "page 3", or "pages 3, 4, 5".
std::string page_list_text(const std::vector<std::uint64_t>& numbers);

// Copies onto each page the MediaBox, CropBox, Resources and Rotate it inherits from the nodes above it.
void pdf_page_boxes(QPDF& pdf);

// Whether the page tree under the catalog leads back into itself (a node reached twice on one branch).
bool page_tree_loops(QPDF& pdf);

// Loads a document from memory (the bytes outlive it); throws as the library does.
void load_pdf(QPDF& pdf, std::string_view description, std::string_view bytes);

}  // namespace dovrik::platform::host::pdf
