#pragma once
#include <optional>

namespace dovrik::platform {

// How long the member has left the keyboard and mouse alone.
class LastInput {
 public:
  virtual ~LastInput() = default;
  // Seconds since the member's last input; empty when the system gives no input time.
  virtual std::optional<double> seconds_since_input() const = 0;
};

}  // namespace dovrik::platform
