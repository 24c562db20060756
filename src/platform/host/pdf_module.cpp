#include "platform/host/pdf_module.h"

#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

struct Loaded {
  std::shared_ptr<PdfObjects> objects;
  std::string error;
};

// Loaded once for the run and never unloaded.
const Loaded& loaded() {
  static Loaded once = [] {
    Loaded out;
    auto entry = module_entry(kPdfModuleFile, kPdfModuleEntry, "the PDF module");
    if (entry) reinterpret_cast<PdfModuleEntry>(*entry)(&out.objects);
    else out.error = std::move(entry.error());
    return out;
  }();
  return once;
}

class PdfObjectsOnFirstUse final : public PdfObjects {
 public:
  std::expected<PdfEdited, PdfStepFailure> apply_edits(std::string_view source,
                                                       const std::vector<base::Json>& steps) const override {
    if (auto* objects = loaded().objects.get()) return objects->apply_edits(source, steps);
    return std::unexpected(PdfStepFailure{loaded().error + "."});
  }
  std::optional<PdfForm> read_form(std::string_view source) const override {
    if (auto* objects = loaded().objects.get()) return objects->read_form(source);
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<PdfObjects> pdf_objects_on_first_use() { return std::make_shared<PdfObjectsOnFirstUse>(); }

}  // namespace dovrik::platform::host
