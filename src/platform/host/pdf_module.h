#pragma once
// The PDF objects live in a module of their own, with their library, which the program loads at the first PDF
// it edits or whose form it reads.
#include <memory>

#include "platform/pdf_objects.h"

namespace dovrik::platform::host {

inline constexpr const char* kPdfModuleEntry = "dovrik_pdf_objects";
inline constexpr const char* kPdfModuleFile = "dovrik-pdf.so";
using PdfModuleEntry = void (*)(std::shared_ptr<PdfObjects>* out);

// A stand-in that loads the module, found beside the program, at its first call; the module's failure to load
// is answered as its own.
std::shared_ptr<PdfObjects> pdf_objects_on_first_use();

}  // namespace dovrik::platform::host
