#pragma once
#include "shell/app.h"

namespace dovrik::shell::host {

// The shell's services on this machine: zenity or terminal dialogs, windows drawn by WebKitGTK on the display
// (without one, the shell's state alone), no tray and no notifications yet, the local socket in the runtime
// folder and the quit signals.
Services host_services(platform::Platform platform, base::Clock& clock);

}  // namespace dovrik::shell::host
