#pragma once
// The top-level windows of the member's apps: listing them, bringing one forward and asking them to close.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::platform {

struct TopWindow {
  std::string title;         // trimmed, never empty
  std::uint64_t handle = 0;  // the system's handle of the window
  std::uint32_t pid = 0;     // the owner process
  bool operator==(const TopWindow&) const = default;
};

class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // The ordinary top-level windows, topmost first; empty without a display.
  virtual std::vector<TopWindow> top_windows() const = 0;
  // The window in front; 0 when none is or there is no display.
  virtual std::uint64_t foreground_window() const = 0;
  // True when the window manager put the process's first window in front.
  virtual bool bring_forward(std::uint32_t pid) = 0;
  // Asks every window of the process to close the way the member would; true when one request went out.
  virtual bool close_windows(std::uint32_t pid) = 0;
  // True when the process has no listed window left.
  virtual bool windows_gone(std::uint32_t pid) const = 0;
};

// The process's windows, in listing order.
inline std::vector<TopWindow> windows_of(const AppWindows& windows, std::uint32_t pid) {
  std::vector<TopWindow> out;
  for (auto& w : windows.top_windows())
    if (w.pid == pid) out.push_back(std::move(w));
  return out;
}

// The first listed window of the process, which the frame, the control readers and the pictures start from.
inline std::optional<TopWindow> main_window_of(const AppWindows& windows, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  for (auto& w : windows.top_windows())
    if (w.pid == pid) return std::move(w);
  return std::nullopt;
}

}  // namespace dovrik::platform
