#pragma once
#include <string>

namespace dovrik::platform {

// The name this computer goes by for the member.
class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // Raw bytes as the system gives them; empty when it gives none.
  virtual std::string computer_name() const = 0;
};

}  // namespace dovrik::platform
