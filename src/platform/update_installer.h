#pragma once
// Starting a downloaded update's installer.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Writes the package to a private file and starts it as a program with `args`, each one argument; nothing
  // waits for it. The system's error text when it could not be written or would not start.
  virtual std::expected<void, base::Refusal> start(std::string_view package, const std::vector<std::string>& args) = 0;
};

}  // namespace dovrik::platform
