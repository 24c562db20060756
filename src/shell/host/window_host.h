#pragma once
// Without a display no window is drawn: a window is the shell's state and a frame on no screen, and its page is
// whatever listens to its events (the local socket stands in for the page of `main`).
#include <map>
#include <mutex>
#include <string>

#include "base/refusal.h"
#include "shell/window_host.h"

namespace dovrik::shell::host {

class StateOnlyWindows final : public WindowHost {
 public:
  std::expected<void, base::Refusal> open(const WindowSpec& plan) override;
  void show_look(std::string_view label, const WindowLook& look) override;
  bool drawn(std::string_view) override { return false; }
  std::expected<PhysicalSize, base::Refusal> inner_size(std::string_view label) override;
  std::expected<PhysicalPosition, base::Refusal> outer_position(std::string_view label) override;
  std::expected<std::optional<Monitor>, base::Refusal> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) override;
  std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() override;
  std::expected<void, base::Refusal> set_inner_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, base::Refusal> set_outer_position(std::string_view label, PhysicalPosition place) override;
  std::expected<void, base::Refusal> set_always_on_top(std::string_view label, bool above) override;

 private:
  struct Frame {
    PhysicalSize size;
    PhysicalPosition place;
  };
  std::mutex mutex_;
  std::map<std::string, Frame, std::less<>> frames_;
};

}  // namespace dovrik::shell::host
