#pragma once
// A window host that records the windows opened and each look they were given, and can refuse to open.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"
#include "shell/window_host.h"

namespace dovrik::testing {

class FakeWindowHost final : public shell::WindowHost {
 public:
  std::expected<void, std::string> open(const shell::WindowSpec& plan) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    opened_.push_back(plan.label);
    looks_[plan.label] = shell::WindowLook{.visible = plan.visible};
    return {};
  }
  void show_look(std::string_view label, const shell::WindowLook& look) override {
    std::lock_guard lock(mutex_);
    looks_[std::string(label)] = look;
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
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
};

}  // namespace dovrik::testing
