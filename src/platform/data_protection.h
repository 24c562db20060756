#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::platform {

// Protects bytes for the current user only; protected bytes open only for that user.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual std::expected<std::string, base::Refusal> protect(std::string_view clear) = 0;
  virtual std::expected<std::string, base::Refusal> unprotect(std::string_view sealed) = 0;
};

}  // namespace dovrik::platform
