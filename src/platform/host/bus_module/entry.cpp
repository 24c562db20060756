// The module's entry; it is linked with the bus call and GIO, apart from the program.
#include "platform/host/bus_call.h"

extern "C" __attribute__((visibility("default"))) bool dovrik_show_over_bus(const std::string& address,
                                                                           const char* method,
                                                                           const std::filesystem::path& item) {
  return dovrik::platform::host::show_over_bus(address, method, item);
}
