#pragma once
// The printers of a CUPS server through libcups; built into the printing module with its libraries.
#include <memory>
#include <string>

#include "platform/printers.h"

namespace dovrik::platform::host {

// `server`: the scheduler's socket path or host name; empty for the one libcups chooses (CUPS_SERVER, the
// client settings, the local scheduler).
std::shared_ptr<Printers> cups_printers(std::string server);

inline constexpr const char* kPrintingModuleEntry = "dovrik_printers";
inline constexpr const char* kPrintingModuleFile = "dovrik-printing.so";
using PrintingModuleEntry = void (*)(const char* server, std::shared_ptr<Printers>* out);

// The stand-in that loads the module, found beside the program, at its first call; without the module it lists
// no printer and sends nothing.
std::shared_ptr<Printers> printers_on_first_use(std::string server = {});

}  // namespace dovrik::platform::host
