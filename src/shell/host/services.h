#pragma once
#include "shell/app.h"

namespace dovrik::shell::host {

// The shell's services on this machine: zenity or terminal dialogs, the local socket in the runtime folder
// and the quit signals.
Services host_services(platform::Platform platform, base::Clock& clock);

}  // namespace dovrik::shell::host
