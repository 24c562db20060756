#pragma once
#include "shell/app.h"

namespace dovrik::shell::host {

// The shell's services on this machine: zenity or terminal dialogs, windows drawn by WebKitGTK on the display
// (without one, the shell's state alone), the tray and the notification service on the session bus, the local
// socket in the runtime folder and the quit signals.
Services host_services(platform::Platform platform, base::Clock& clock);

}  // namespace dovrik::shell::host
