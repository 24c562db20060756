#pragma once
// Pictures of an app's main window, taken without bringing it forward.
#include <cstdint>
#include <expected>
#include <string>

#include "base/refusal.h"

namespace dovrik::platform {

struct WindowCapture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bgra;   // 4 bytes a pixel: blue, green, red and one that is ignored; top row first
  std::string title;  // the window's title
};

class WindowPictures {
 public:
  virtual ~WindowPictures() = default;
  // The main window of the process; fails with "it has no window open", "its window is not on screen",
  // "its window could not be pictured" or the system's text.
  virtual std::expected<WindowCapture, base::Refusal> capture(std::uint32_t pid) const = 0;
};

}  // namespace dovrik::platform
