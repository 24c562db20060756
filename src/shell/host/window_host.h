#pragma once
// No display draws the program's windows on this machine yet: a window is the shell's state, and its page is
// whatever listens to its events (the local socket stands in for the page of `main`).
#include "shell/window_host.h"

namespace dovrik::shell::host {

class StateOnlyWindows final : public WindowHost {
 public:
  std::expected<void, std::string> open(const WindowSpec& plan) override;
  void show_look(std::string_view label, const WindowLook& look) override;
};

}  // namespace dovrik::shell::host
