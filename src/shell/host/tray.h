#pragma once
// No tray on this machine yet: the program keeps running in its window, and nothing shows the attention.
#include "shell/tray.h"

namespace dovrik::shell::host {

class NoTray final : public Tray {
 public:
  bool show_icon() override;
  void show_attention(const Attention& attention) override;
};

}  // namespace dovrik::shell::host
