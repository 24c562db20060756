#pragma once
#include "platform/document_drawing.h"
#include "platform/host/sandbox.h"

namespace dovrik::platform::host {

// LibreOffice without a window (soffice on PATH), in the sandbox, with a profile of its own for each drawing in
// which linked content is never fetched.
class LibreOfficeDrawing final : public DocumentDrawing {
 public:
  explicit LibreOfficeDrawing(Confinement confinement = Confinement::sandbox) : confinement_(confinement) {}
  std::optional<std::string> app_for(std::string_view kind) const override;
  std::expected<void, std::string> draw_pdf(const std::filesystem::path& document,
                                            const std::filesystem::path& out) const override;
  std::filesystem::path temporary_folder() const override;
  std::string exports_folder_name() const override;
  void remove_leftovers() const override;

 private:
  Confinement confinement_;
};

}  // namespace dovrik::platform::host
