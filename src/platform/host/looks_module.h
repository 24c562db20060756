#pragma once
// The picture, PDF and text-recognition services live in a module of their own, with the libraries they need,
// so that the program loads those libraries at the first look instead of at every start.
#include <memory>
#include <string>

#include "platform/host/library_messages.h"
#include "platform/pdf_pages.h"
#include "platform/pictures.h"
#include "platform/text_recognition.h"

namespace dovrik::platform::host {

struct LooksServices {
  LogLine log = nullptr;  // given to the module: where the libraries' own messages go
  std::shared_ptr<Pictures> pictures;
  std::shared_ptr<PdfPages> pdf_pages;
  std::shared_ptr<TextRecognition> text_recognition;
};

// The module's one entry: fills `out` with its services.
inline constexpr const char* kLooksModuleEntry = "dovrik_looks_services";
inline constexpr const char* kLooksModuleFile = "dovrik-looks.so";
using LooksModuleEntry = void (*)(LooksServices* out);

// Stand-ins that load the module, found beside the program, at their first call; each answers the module's
// failure to load as its own.
std::shared_ptr<Pictures> pictures_on_first_use();
std::shared_ptr<PdfPages> pdf_pages_on_first_use();
std::shared_ptr<TextRecognition> text_recognition_on_first_use();

}  // namespace dovrik::platform::host
