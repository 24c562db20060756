// The module's entry; it is linked with the PDF objects' own code and library, apart from the program.
#include "platform/host/pdf_module/qpdf_objects.h"
#include "platform/host/pdf_module.h"

extern "C" __attribute__((visibility("default"))) void dovrik_pdf_objects(
    std::shared_ptr<dovrik::platform::PdfObjects>* out) {
  *out = std::make_shared<dovrik::platform::host::pdf::QpdfObjects>();
}
