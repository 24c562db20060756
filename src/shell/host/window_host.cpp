#include "shell/host/window_host.h"

#include <algorithm>
#include <cmath>

#include "shell/window.h"

namespace dovrik::shell::host {

std::expected<void, std::string> StateOnlyWindows::open(const WindowSpec& plan) {
  std::lock_guard lock(mutex_);
  auto whole = [](double v) { return static_cast<std::uint32_t>(std::lround(std::max(v, 0.0))); };
  frames_[plan.label] = Frame{{whole(plan.inner_size.width), whole(plan.inner_size.height)}, {}};
  return {};
}

void StateOnlyWindows::show_look(std::string_view, const WindowLook&) {}

std::expected<PhysicalSize, std::string> StateOnlyWindows::inner_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  return frames_[std::string(label)].size;
}

std::expected<PhysicalPosition, std::string> StateOnlyWindows::outer_position(std::string_view label) {
  std::lock_guard lock(mutex_);
  return frames_[std::string(label)].place;
}

std::expected<std::optional<Monitor>, std::string> StateOnlyWindows::current_monitor(std::string_view) {
  return std::nullopt;
}

std::expected<std::optional<Monitor>, std::string> StateOnlyWindows::monitor_at(PhysicalPosition) {
  return std::nullopt;
}

std::expected<std::optional<PhysicalRect>, std::string> StateOnlyWindows::work_area() { return std::nullopt; }

std::expected<void, std::string> StateOnlyWindows::set_inner_size(std::string_view label, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  frames_[std::string(label)].size = size;
  return {};
}

std::expected<void, std::string> StateOnlyWindows::set_outer_position(std::string_view label, PhysicalPosition place) {
  std::lock_guard lock(mutex_);
  frames_[std::string(label)].place = place;
  return {};
}

std::expected<void, std::string> StateOnlyWindows::set_always_on_top(std::string_view, bool) { return {}; }

}  // namespace dovrik::shell::host
