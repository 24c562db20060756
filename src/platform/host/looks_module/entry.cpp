// The module's entry; it is linked with the services' own code and libraries, apart from the program.
#include "platform/host/looks_module.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"

extern "C" __attribute__((visibility("default"))) void dovrik_looks_services(
    dovrik::platform::host::LooksServices* out) {
  using namespace dovrik::platform::host;
  out->pictures = std::make_shared<VipsPictures>(out->log);
  out->pdf_pages = std::make_shared<PopplerPdfPages>(out->log);
  out->text_recognition = std::make_shared<TesseractRecognition>(user_languages_from_environment());
}
