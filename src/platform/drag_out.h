#pragma once
// A drag of local files out of the program's window, started while the member holds the mouse button.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::platform {

class DragOut {
 public:
  virtual ~DragOut() = default;
  // "copied" when a target took the files, "none" when the drop was refused or cancelled; nothing when no
  // drag could start (the button is up, the items cannot be had). Runs on the window's thread.
  virtual std::optional<std::string> drag_files_out(const std::vector<std::filesystem::path>& paths) = 0;
};

}  // namespace dovrik::platform
