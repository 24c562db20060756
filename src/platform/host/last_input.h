#pragma once
#include "platform/last_input.h"

namespace dovrik::platform::host {

// The idle time of the member's own terminals (their last read, as `w` shows it); no display server
// here tells a program of keyboard and mouse input.
class HostLastInput final : public LastInput {
 public:
  std::optional<double> seconds_since_input() const override;
};

}  // namespace dovrik::platform::host
