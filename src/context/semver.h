#pragma once
#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::context {

// A release number; the program's own carries no pre-release or build part.
struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  auto operator<=>(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH", decimal without leading zeros; anything else is refused with the reason.
std::expected<SemVer, base::Refusal> parse_semver(std::string_view text);

}  // namespace dovrik::context
