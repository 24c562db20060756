// The module's entry; it is linked with libcups and cairo, apart from the program.
#include "platform/host/cups_printers.h"

extern "C" __attribute__((visibility("default"))) void dovrik_printers(
    const char* server, std::shared_ptr<dovrik::platform::Printers>* out) {
  *out = dovrik::platform::host::cups_printers(server != nullptr ? server : "");
}
