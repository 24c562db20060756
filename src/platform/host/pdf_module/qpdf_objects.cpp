/*
 * Answers the two calls of the PDF interface: edits are passed on, and a form is loaded, read and
 * turned into JSON entries.
 */
#include "platform/host/pdf_module/qpdf_objects.h"

#include "platform/host/pdf_module/pdf_form.h"
#include "platform/host/pdf_module/pdf_pages.h"

namespace dovrik::platform::host::pdf {

std::expected<platform::PdfEdited, platform::PdfStepFailure> QpdfObjects::apply_edits(
    std::string_view source, const std::vector<base::Json>& steps) const {
  return apply_pdf_edits(source, steps);
}

std::optional<platform::PdfForm> QpdfObjects::read_form(std::string_view source) const {
  try {
    QPDF pdf;
    load_pdf(pdf, "read.pdf", source);
    platform::PdfForm form;
    // isEncrypted is also true for a file that opens with an empty password; such a form is marked
    // encrypted and has no fields.
    if (pdf.isEncrypted()) {
      form.encrypted = true;
      return form;
    }
    for (const auto& [name, field] : read_pdf_fields(pdf)) form.fields.push_back(pdf_field_json(name, field));
    return form;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace dovrik::platform::host::pdf
