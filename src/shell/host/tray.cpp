#include "shell/host/tray.h"

namespace dovrik::shell::host {

bool NoTray::show_icon() { return false; }

void NoTray::show_attention(const Attention&) {}

}  // namespace dovrik::shell::host
