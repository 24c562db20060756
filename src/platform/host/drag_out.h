#pragma once
#include "platform/drag_out.h"

namespace dovrik::platform::host {

// Without a window of its own on a display, this machine has no drag source to hand the files to, so a
// drag ends at once as one that no target took.
class HostDragOut final : public DragOut {
 public:
  std::optional<std::string> drag_files_out(const std::vector<std::filesystem::path>& paths) override;
};

}  // namespace dovrik::platform::host
