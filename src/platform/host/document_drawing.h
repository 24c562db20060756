#pragma once
#include "platform/document_drawing.h"
#include <memory>

#include "base/refusal.h"
#include "platform/host/sandbox.h"
#include "platform/work_folders.h"

namespace dovrik::platform::host {

// LibreOffice without a window (soffice on PATH), in the sandbox, with a profile of its own for each drawing in
// which linked content is never fetched.
class LibreOfficeDrawing final : public DocumentDrawing {
 public:
  // Each drawing's profile and what it writes go in a work folder of `work`.
  explicit LibreOfficeDrawing(std::shared_ptr<const WorkFolders> work, Confinement confinement = Confinement::sandbox)
      : work_(std::move(work)), confinement_(confinement) {}
  std::optional<std::string> app_for(std::string_view kind) const override;
  std::expected<void, base::Refusal> draw_pdf(const std::filesystem::path& document,
                                              const std::filesystem::path& out) const override;

 private:
  std::shared_ptr<const WorkFolders> work_;
  Confinement confinement_;
};

}  // namespace dovrik::platform::host
