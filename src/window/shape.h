#pragma once
// The main window's two shapes (full, and a narrow compact column at the right-hand edge of its screen) and its
// pin, which keeps a compact window above the others. Neither is saved: every run starts full and unpinned.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/json.h"
#include "shell/app.h"
#include "shell/window_host.h"

namespace dovrik::window {

enum class ShapeKind { full, compact };

// The size and place a compact window returns to, in physical pixels.
struct FullFrame {
  shell::PhysicalSize size;
  shell::PhysicalPosition place;
};

struct Shape {
  explicit Shape(ShapeKind at_launch) : shape(at_launch) {}
  std::mutex lock;
  ShapeKind shape;
  FullFrame frame;  // while compact
};

struct Pinned {
  std::atomic<bool> on{false};
};

// In logical pixels: the room kept to the screen's edge, and the widest a compact window gets.
inline constexpr double kMargin = 12;
inline constexpr double kCompactWidth = 400;

// Logical pixels at `scale`, to the nearest whole physical pixel (halves away from zero), within 0..2^32-1.
std::uint32_t physical(double logical, double scale);
// Where a compact window of the screen `monitor` goes: its width, and its left edge.
struct CompactPlace {
  std::uint32_t width;
  std::int32_t x;
};
CompactPlace compact_place(const shell::Monitor& monitor);

bool window_shape(const shell::App& app);
base::Json window_pin(const shell::App& app, bool on);
base::Json window_compact(const shell::App& app);
base::Json window_full(const shell::App& app);
base::Json window_status(const shell::App& app);

}  // namespace dovrik::window
