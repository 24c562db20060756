/*
 * Keeps an in-memory desktop for tests: opening a window files a look and a frame under its label,
 * and the size, position and always-on-top requests then read or change that frame, while looks
 * are replaced separately. The monitor and the work area are plain values a test sets; neither is
 * derived from the other, and no frame is checked against them. Requests about frames and the
 * screen first ask the table of refusals, while opening has a failure of its own. One mutex guards
 * all the state, so a test can set up and inspect from another thread than the code it drives.
 */
#pragma once
// A window host that records the windows opened, each look they were given and where they stand on one screen a
// test sets (and its work area); it can refuse to open, and refuse one kind of request.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "shell/window.h"
#include "shell/window_host.h"

namespace dovrik::testing {

class FakeWindowHost final : public shell::WindowHost {
 public:
  std::expected<void, base::Refusal> open(const shell::WindowSpec& plan) override {
    std::lock_guard lock(mutex_);
    // Checked before anything is recorded, so a failed open leaves no label, look or frame behind.
    if (failure_) return std::unexpected(base::Refusal(*failure_));
    opened_.push_back(plan.label);
    looks_[plan.label] = shell::WindowLook{.visible = plan.visible};
    // Only the size is taken from the plan here; the place starts at its default and the window is
    // not above others. Opening a label again replaces its look and frame but adds a second entry
    // to the opened list.
    frames_[plan.label] = Frame{{static_cast<std::uint32_t>(plan.inner_size.width),
                                 static_cast<std::uint32_t>(plan.inner_size.height)},
                                {}, false};
    return {};
  }
  std::expected<shell::PhysicalSize, base::Refusal> inner_size(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("inner_size")) return std::unexpected(base::Refusal(*no));
    // A label without a frame gets a default one here instead of an error. That does not make it
    // count as drawn, because drawn and look go by the looks alone.
    return frames_[std::string(label)].size;
  }
  std::expected<shell::PhysicalPosition, base::Refusal> outer_position(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("outer_position")) return std::unexpected(base::Refusal(*no));
    return frames_[std::string(label)].place;
  }
  std::expected<std::optional<shell::Monitor>, base::Refusal> current_monitor(std::string_view) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("current_monitor")) return std::unexpected(base::Refusal(*no));
    return monitor_;
  }
  // The one screen holds the point when it covers it.
  std::expected<std::optional<shell::Monitor>, base::Refusal> monitor_at(shell::PhysicalPosition point) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("monitor_at")) return std::unexpected(base::Refusal(*no));
    if (!monitor_) return std::nullopt;
    std::int64_t x = point.x - monitor_->position.x, y = point.y - monitor_->position.y;
    // The left and top edges belong to the screen, the right and bottom ones do not: a screen at x
    // 1920 with a width of 1280 holds x from 1920 to 3199.
    if (x < 0 || y < 0 || x >= monitor_->size.width || y >= monitor_->size.height) return std::nullopt;
    return monitor_;
  }
  std::expected<std::optional<shell::PhysicalRect>, base::Refusal> work_area() override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("work_area")) return std::unexpected(base::Refusal(*no));
    return work_area_;
  }
  std::expected<void, base::Refusal> set_inner_size(std::string_view label, shell::PhysicalSize size) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("set_inner_size")) return std::unexpected(base::Refusal(*no));
    frames_[std::string(label)].size = size;
    return {};
  }
  std::expected<void, base::Refusal> set_outer_position(std::string_view label,
                                                        shell::PhysicalPosition place) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("set_outer_position")) return std::unexpected(base::Refusal(*no));
    frames_[std::string(label)].place = place;
    return {};
  }
  std::expected<void, base::Refusal> set_always_on_top(std::string_view label, bool above) override {
    std::lock_guard lock(mutex_);
    if (auto no = refused("set_always_on_top")) return std::unexpected(base::Refusal(*no));
    frames_[std::string(label)].above = above;
    return {};
  }

  // Public because tests hand whole frames to place and get them back from frame.
  struct Frame {
    shell::PhysicalSize size;
    shell::PhysicalPosition place;
    bool above = false;
  };
  void set_monitor(std::optional<shell::Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  void set_work_area(std::optional<shell::PhysicalRect> area) {
    std::lock_guard lock(mutex_);
    work_area_ = area;
  }
  // Sets the whole frame at once, also for a label never opened, and is not subject to refusals,
  // so a test can move a window while set_outer_position is refused.
  void place(const std::string& label, Frame frame) {
    std::lock_guard lock(mutex_);
    frames_[label] = frame;
  }
  Frame frame(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(label);
    // Looks up with find, so asking about an unknown label returns a default frame without adding
    // one.
    return it == frames_.end() ? Frame{} : it->second;
  }
  // Every later request named `request` ("set_inner_size", ...) fails with `error`.
  void refuse(std::string request, std::string error) {
    std::lock_guard lock(mutex_);
    // The name must match the string the method passes to refused, which is its own name. A second
    // call for the same name replaces the error; open, show_look and drawn never ask this table.
    refusals_[std::move(request)] = std::move(error);
  }
  void show_look(std::string_view label, const shell::WindowLook& look) override {
    std::lock_guard lock(mutex_);
    looks_[std::string(label)] = look;
  }
  // The desktop draws every window it opened.
  bool drawn(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return looks_.contains(std::string(label));
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    // Stays in force for every later open, since nothing resets it.
    failure_ = std::move(error);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // What the desktop shows of the window `label` now; none when it was never opened.
  std::optional<shell::WindowLook> look(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = looks_.find(label);
    if (it == looks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
  std::map<std::string, shell::WindowLook> looks_;
  std::map<std::string, Frame> frames_;
  // Empty until a test sets it; current_monitor and monitor_at then succeed with no monitor, which
  // is not the same as being refused.
  std::optional<shell::Monitor> monitor_;
  std::optional<shell::PhysicalRect> work_area_;
  std::map<std::string, std::string> refusals_;

  // The caller must already hold the mutex: it is not recursive, so locking it again here would be
  // undefined behaviour.
  std::optional<std::string> refused(const std::string& request) const {
    auto it = refusals_.find(request);
    if (it == refusals_.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace dovrik::testing
