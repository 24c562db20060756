#pragma once
#include "platform/document_drawing.h"

namespace dovrik::platform::host {

// LibreOffice without a window (soffice on PATH), with a profile of its own for each drawing.
class LibreOfficeDrawing final : public DocumentDrawing {
 public:
  std::optional<std::string> app_for(std::string_view kind) const override;
  std::expected<void, std::string> draw_pdf(const std::filesystem::path& document,
                                            const std::filesystem::path& out) const override;
  std::filesystem::path temporary_folder() const override;
  std::string exports_folder_name() const override;
};

}  // namespace dovrik::platform::host
