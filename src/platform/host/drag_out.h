#pragma once
#include "platform/drag_out.h"

namespace dovrik::platform::host {

// Without a window of its own on a display, this machine has no drag source to hand the files to: no drag
// starts. With a display, the shell's windows take drags in its place (shell/host/web_view_windows.h).
class HostDragOut final : public DragOut {
 public:
  std::optional<std::string> drag_files_out(const std::vector<std::filesystem::path>& paths) override;
};

}  // namespace dovrik::platform::host
