#pragma once
// The desktop's start at login of the program.
#include <expected>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::shell {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual std::expected<bool, base::Refusal> enabled() const = 0;
  // From now on a login starts the program with `args`.
  virtual std::expected<void, base::Refusal> enable(const std::vector<std::string>& args) = 0;
  virtual std::expected<void, base::Refusal> disable() = 0;
};

}  // namespace dovrik::shell
