#pragma once
#include "base/refusal.h"
#include "platform/host/library_messages.h"
#include "platform/pdf_pages.h"

namespace dovrik::platform::host {

// poppler's pages drawn with its own renderer. Its own messages about a document go to `log`, a few and then
// their count.
class PopplerPdfPages final : public PdfPages {
 public:
  explicit PopplerPdfPages(LogLine log = nullptr);
  std::expected<std::unique_ptr<PdfDocument>, base::Refusal> open(const std::filesystem::path& pdf) const override;
};

}  // namespace dovrik::platform::host
