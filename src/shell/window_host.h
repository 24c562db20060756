#pragma once
// The desktop's side of the program's windows: the shell keeps each window's state, the host puts it on screen.
#include <expected>
#include <string>
#include <string_view>

namespace dovrik::shell {

struct WindowSpec;

// What the member sees of a window.
struct WindowLook {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool operator==(const WindowLook&) const = default;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Puts a new window on the desktop, shown or hidden as its plan says.
  virtual std::expected<void, std::string> open(const WindowSpec& plan) = 0;
  // After the shell changed what the member sees of the window `label`.
  virtual void show_look(std::string_view label, const WindowLook& look) = 0;
};

}  // namespace dovrik::shell
