/*
 * Switches the main window between its full and compact shapes and applies the pin. The shape and
 * the frame to return to share one lock, while the pin is a separate atomic flag. Commands change
 * the window, send "window-shape" when that worked, and answer with the states read afresh.
 * window_shape takes the lock itself, so it must not be called while the lock is held.
 */
#include "window/shape.h"

#include <cmath>
#include <expected>
#include <limits>
#include <string>

#include "base/refusal.h"
#include "base/try.h"
#include "shell/window.h"

namespace dovrik::window {
namespace {

constexpr const char* kNoWindow = "The window is not there.";
constexpr const char* kNoScreen = "There is no screen to place it on.";

bool pinned(const shell::App& app) {
  auto pin = app.state<Pinned>();
  // Relaxed order is enough: the flag stands alone and no other data is published through it.
  return pin && pin->on.load(std::memory_order_relaxed);
}

// The shape answer: the outcome and the states as they are now.
base::Json shape_answer(const shell::App& app, const std::expected<void, base::Refusal>& outcome) {
  base::Json answer = base::Json::object();
  answer["ok"] = outcome.has_value();
  // Takes the shape lock, so callers must have let go of it before they build an answer.
  answer["compact"] = window_shape(app);
  answer["pinned"] = pinned(app);
  if (!outcome) answer["error"] = outcome.error().sentence;
  return answer;
}

void tell_shape(const shell::App& app, bool compact, bool pin) {
  app.emit("window-shape", base::Json::object({{"compact", compact}, {"pinned", pin}}));
}

// Answers whether the shape changed.
std::expected<bool, base::Refusal> compact_main(const shell::App& app, shell::Window& main, Shape& shape) {
  // A hidden window is left as it is; false is no error, so the page still gets ok with the
  // unchanged shape.
  if (!main.is_visible()) return false;
  // Held through the window calls so that two requests cannot both measure and shrink. A second
  // one would save the compact frame as the full one.
  std::lock_guard lock(shape.lock);
  if (shape.shape == ShapeKind::compact) return false;
  DOVRIK_TRY(size, main.inner_size_now());
  DOVRIK_TRY(place, main.outer_position());
  DOVRIK_TRY(monitor, main.current_monitor());
  if (!*monitor) return std::unexpected(base::Refusal(kNoScreen));
  CompactPlace to = compact_place(**monitor);
  // Width and left edge change; height and top stay as measured.
  DOVRIK_TRY_DO(main.set_inner_size({to.width, size->height}));
  DOVRIK_TRY_DO(main.set_outer_position({to.x, place->y}));
  DOVRIK_TRY_DO(main.set_always_on_top(pinned(app)));
  // Recorded once the window calls have succeeded, so a failure leaves the state at full and the
  // saved frame untouched.
  shape.shape = ShapeKind::compact;
  shape.frame = FullFrame{*size, *place};
  return true;
}

}  // namespace

std::uint32_t physical(double logical, double scale) {
  double v = std::round(logical * scale);
  // Written as a negation so that NaN lands here too, along with zero and negatives. Converting
  // those to unsigned would be undefined or wrong.
  if (!(v > 0)) return 0;
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  if (v >= static_cast<double>(most)) return most;
  return static_cast<std::uint32_t>(v);
}

// At scale 1 on a screen 1920 wide starting at 0, the margin is 12, the width 1896 is capped to
// 400 and x is 1920 - 12 - 400 = 1508. A screen 300 wide gives width 276 and x 12.
CompactPlace compact_place(const shell::Monitor& monitor) {
  std::int64_t margin = physical(kMargin, monitor.scale);
  std::int64_t cap = physical(kCompactWidth, monitor.scale);
  std::int64_t screen = monitor.size.width;
  // The 64-bit signed values keep the doubled margin from wrapping. A screen of 24 or less at
  // scale 1 leaves no room and gets width 1.
  std::int64_t width = screen < 2 * margin ? 0 : screen - 2 * margin;
  if (width == 0) width = 1;
  if (width > cap) width = cap;
  std::int64_t x = monitor.position.x + screen - margin - width;
  return {static_cast<std::uint32_t>(width), static_cast<std::int32_t>(x)};
}

bool window_shape(const shell::App& app) {
  auto shape = app.state<Shape>();
  if (!shape) return false;
  std::lock_guard lock(shape->lock);
  return shape->shape == ShapeKind::compact;
}

base::Json window_pin(const shell::App& app, bool on) {
  auto main = app.window("main");
  auto pin = app.state<Pinned>();
  if (!main || !pin) return shape_answer(app, std::unexpected(base::Refusal(kNoWindow)));
  pin->on.store(on, std::memory_order_relaxed);
  // A full window is not raised: the pin is just remembered, and compact_main applies it later.
  if (auto done = main->set_always_on_top(on && window_shape(app)); !done) return shape_answer(app, done);
  tell_shape(app, window_shape(app), on);
  return shape_answer(app, {});
}

base::Json window_compact(const shell::App& app) {
  auto main = app.window("main");
  auto shape = app.state<Shape>();
  if (!main || !shape) return shape_answer(app, std::unexpected(base::Refusal(kNoWindow)));
  auto changed = compact_main(app, *main, *shape);
  if (!changed) return shape_answer(app, std::unexpected(changed.error()));
  // The event goes out on a real change; a repeated request gets an answer alone.
  if (*changed) tell_shape(app, true, pinned(app));
  return shape_answer(app, {});
}

base::Json window_full(const shell::App& app) {
  auto main = app.window("main");
  auto shape = app.state<Shape>();
  if (!main || !shape) return shape_answer(app, std::unexpected(base::Refusal(kNoWindow)));
  FullFrame frame;
  bool was_compact = false;
  {
    // The block ends before the window calls and the answer, since shape_answer locks again.
    std::lock_guard lock(shape->lock);
    was_compact = shape->shape == ShapeKind::compact;
    shape->shape = ShapeKind::full;
    frame = shape->frame;
  }
  if (!was_compact) return shape_answer(app, {});
  // Each step runs if the one before it succeeded. The pin flag is kept, so the next compact shape
  // goes on top again.
  std::expected<void, base::Refusal> done = main->set_always_on_top(false);
  if (done) done = main->set_inner_size(frame.size);
  if (done) done = main->set_outer_position(frame.place);
  if (done) tell_shape(app, false, pinned(app));
  return shape_answer(app, done);
}

base::Json window_status(const shell::App& app) {
  return base::Json::object({{"compact", window_shape(app)}, {"pinned", pinned(app)}});
}

}  // namespace dovrik::window
