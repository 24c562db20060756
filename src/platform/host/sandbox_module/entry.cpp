// The module's entry; it is linked with libseccomp, apart from the program.
#include "platform/host/sandbox_filter.h"

extern "C" __attribute__((visibility("default"))) int dovrik_drawing_filter() {
  return dovrik::platform::host::make_drawing_filter();
}
