// The module's entry; it is linked with the PackageKit calls and GIO, apart from the program.
#include "platform/host/package_kit.h"

extern "C" __attribute__((visibility("default"))) const dovrik::platform::host::PackageKitCalls* dovrik_package_kit() {
  return &dovrik::platform::host::package_kit_calls();
}
