#pragma once
#include "platform/pdf_pages.h"

namespace dovrik::platform::host {

// poppler's pages drawn with its own renderer.
class PopplerPdfPages final : public PdfPages {
 public:
  std::expected<std::unique_ptr<PdfDocument>, std::string> open(const std::filesystem::path& pdf) const override;
};

}  // namespace dovrik::platform::host
