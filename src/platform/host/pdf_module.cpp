/*
 * Puts the PDF code behind an object that loads its module at the first edit or form read and
 * forwards the calls to it. If the module cannot be had, an edit fails with the reason, while a
 * form reads as none.
 */
#include "platform/host/pdf_module.h"

#include "base/refusal.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

// Loaded once for the run and never unloaded.
const std::expected<std::shared_ptr<PdfObjects>, base::Refusal>& loaded() {
  // C++ initialises a local static once even when threads meet here; `entry` fills the shared
  // pointer through its address.
  static const ModuleOnFirstUse<PdfModuleEntry, std::shared_ptr<PdfObjects>> module(
      kPdfModuleFile, kPdfModuleEntry, "the PDF module", "", [](PdfModuleEntry entry) {
        std::shared_ptr<PdfObjects> made;
        entry(&made);
        return made;
      });
  return module.get();
}

// Borrowed from the static in loaded, so callers must not delete it.
PdfObjects* objects() { return loaded() ? loaded()->get() : nullptr; }
std::string why_not() { return loaded() ? std::string() : loaded().error().sentence; }

class PdfObjectsOnFirstUse final : public PdfObjects {
 public:
  std::expected<PdfEdited, PdfStepFailure> apply_edits(std::string_view source,
                                                       const std::vector<base::Json>& steps) const override {
    if (auto* loaded = objects()) return loaded->apply_edits(source, steps);
    return std::unexpected(PdfStepFailure{why_not() + "."});
  }
  std::optional<PdfForm> read_form(std::string_view source) const override {
    if (auto* loaded = objects()) return loaded->read_form(source);
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<PdfObjects> pdf_objects_on_first_use() { return std::make_shared<PdfObjectsOnFirstUse>(); }

}  // namespace dovrik::platform::host
