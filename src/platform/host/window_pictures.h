#pragma once
#include <string>

#include "base/refusal.h"
#include "platform/window_pictures.h"

namespace dovrik::platform::host {

// X11 through xcb: the process's first window in the window manager's client list (by _NET_WM_PID), read
// from the server without raising it.
class XcbWindowPictures final : public WindowPictures {
 public:
  // `display` as DISPLAY names it; empty when there is none.
  explicit XcbWindowPictures(std::string display) : display_(std::move(display)) {}
  std::expected<WindowCapture, base::Refusal> capture(std::uint32_t pid) const override;

 private:
  std::string display_;
};

}  // namespace dovrik::platform::host
