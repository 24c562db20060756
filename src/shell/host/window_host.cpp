#include "shell/host/window_host.h"

namespace dovrik::shell::host {

std::expected<void, std::string> StateOnlyWindows::open(const WindowSpec&) { return {}; }

void StateOnlyWindows::show_look(std::string_view, const WindowLook&) {}

}  // namespace dovrik::shell::host
