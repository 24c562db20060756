#pragma once
#include <mutex>
#include <string>

#include "platform/host/xcb_util.h"
#include "platform/last_input.h"

namespace dovrik::platform::host {

// The X screen saver's idle time on the display `display` when there is one; else the idle time of the
// member's own terminals (their last read, as `w` shows it).
class HostLastInput final : public LastInput {
 public:
  explicit HostLastInput(std::string display = {}) : display_(std::move(display)) {}
  ~HostLastInput() override;
  std::optional<double> seconds_since_input() const override;

 private:
  std::string display_;
  // Kept between reads, made again once it broke.
  mutable std::mutex mutex_;
  mutable XcbConnection connection_;
};

// The terminals' idle time alone.
std::optional<double> terminal_idle_seconds();

}  // namespace dovrik::platform::host
