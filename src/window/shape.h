#pragma once
// The main window's shape and pin, as start-up registers them.
#include <atomic>
#include <mutex>

namespace dovrik::window {

enum class ShapeKind { full, compact };

struct Shape {
  std::mutex lock;
  ShapeKind shape = ShapeKind::full;
};

struct Pinned {
  std::atomic<bool> on{false};
};

}  // namespace dovrik::window
