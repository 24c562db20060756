#pragma once
// The desktop's side of the program's windows: the shell keeps each window's state, the host puts it on screen.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::shell {

struct WindowSpec;
struct AppCore;

// What the member sees of a window.
struct WindowLook {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool operator==(const WindowLook&) const = default;
};

// Sizes and places on the desktop, in physical pixels.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};
// A screen: its whole area and the factor from logical to physical pixels.
struct Monitor {
  PhysicalSize size;
  PhysicalPosition position;
  double scale = 1;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The application whose pages the host serves, given once when it is built.
  virtual void attach(std::weak_ptr<AppCore> app) {}
  // Puts a new window on the desktop, shown or hidden as its plan says.
  virtual std::expected<void, base::Refusal> open(const WindowSpec& plan) = 0;
  // After the shell changed what the member sees of the window `label`.
  virtual void show_look(std::string_view label, const WindowLook& look) = 0;
  // Whether the window `label` is on a screen; a window that is not is the shell's state only.
  virtual bool drawn(std::string_view label) = 0;

  // The window's client area and its top-left corner with the frame.
  virtual std::expected<PhysicalSize, base::Refusal> inner_size(std::string_view label) = 0;
  virtual std::expected<PhysicalPosition, base::Refusal> outer_position(std::string_view label) = 0;
  // The screen nearest to the window; none when the window is on no screen.
  virtual std::expected<std::optional<Monitor>, base::Refusal> current_monitor(std::string_view label) = 0;
  // The screen that holds the point; none when no screen does.
  virtual std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) = 0;
  // The part of the primary screen that panels and docks leave free; none when there is no screen.
  virtual std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() = 0;
  virtual std::expected<void, base::Refusal> set_inner_size(std::string_view label, PhysicalSize size) = 0;
  virtual std::expected<void, base::Refusal> set_outer_position(std::string_view label, PhysicalPosition place) = 0;
  virtual std::expected<void, base::Refusal> set_always_on_top(std::string_view label, bool above) = 0;
};

}  // namespace dovrik::shell
