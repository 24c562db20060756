/*
 * Keeps a size and a place per window label and draws nothing, so a resize or move can be read
 * back later. Opening a window writes its frame, each setter overwrites one half of it, and the
 * getters copy it out, with one mutex guarding the map. Questions about monitors and the work area
 * succeed with no value, which means there is no screen, not that the call failed.
 */
#include "shell/host/window_host.h"

#include <algorithm>
#include <cmath>

#include "base/refusal.h"
#include "shell/window.h"

namespace dovrik::shell::host {

std::expected<void, base::Refusal> StateOnlyWindows::open(const WindowSpec& plan) {
  std::lock_guard lock(mutex_);
  // Negative sizes become 0 and halves round up: 799.5 gives 800, -3 gives 0.
  auto whole = [](double v) { return static_cast<std::uint32_t>(std::lround(std::max(v, 0.0))); };
  // Opening a label again replaces its whole frame, so a place set earlier is lost.
  frames_[plan.label] = Frame{{whole(plan.inner_size.width), whole(plan.inner_size.height)}, {}};
  return {};
}

void StateOnlyWindows::show_look(std::string_view, const WindowLook&) {}

std::expected<PhysicalSize, base::Refusal> StateOnlyWindows::inner_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  // A label without a frame gets a value-initialised one here, not a refusal.
  return frames_[std::string(label)].size;
}

std::expected<PhysicalPosition, base::Refusal> StateOnlyWindows::outer_position(std::string_view label) {
  std::lock_guard lock(mutex_);
  return frames_[std::string(label)].place;
}

std::expected<std::optional<Monitor>, base::Refusal> StateOnlyWindows::current_monitor(std::string_view) {
  return std::nullopt;
}

std::expected<std::optional<Monitor>, base::Refusal> StateOnlyWindows::monitor_at(PhysicalPosition) {
  return std::nullopt;
}

std::expected<std::optional<PhysicalRect>, base::Refusal> StateOnlyWindows::work_area() { return std::nullopt; }

std::expected<void, base::Refusal> StateOnlyWindows::set_inner_size(std::string_view label, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  frames_[std::string(label)].size = size;
  return {};
}

std::expected<void, base::Refusal> StateOnlyWindows::set_outer_position(std::string_view label,
                                                                        PhysicalPosition place) {
  std::lock_guard lock(mutex_);
  frames_[std::string(label)].place = place;
  return {};
}

std::expected<void, base::Refusal> StateOnlyWindows::set_always_on_top(std::string_view, bool) { return {}; }

}  // namespace dovrik::shell::host
