#pragma once
// The PDF objects of the edit run and the form reader, on qpdf. The program reaches them through a module of their
// own, so that a start does not load the library.
#include "platform/pdf_objects.h"

namespace dovrik::platform::host::pdf {

class QpdfObjects final : public platform::PdfObjects {
 public:
  std::expected<platform::PdfEdited, platform::PdfStepFailure> apply_edits(
      std::string_view source, const std::vector<base::Json>& steps) const override;
  std::optional<platform::PdfForm> read_form(std::string_view source) const override;
};

}  // namespace dovrik::platform::host::pdf
