/*
 * Turns version text into three numbers and back; the parser takes one part per turn and gives a
 * whole version or a refusal.
 */
#include "context/semver.h"

#include <charconv>

#include <fmt/format.h>

#include "base/refusal.h"

namespace dovrik::context {

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::expected<SemVer, base::Refusal> parse_semver(std::string_view text) {
  SemVer version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos)
      return std::unexpected(base::Refusal(fmt::format("\"{}\" is not a version of the form major.minor.patch", text)));
    auto part = rest.substr(0, end);
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
      return std::unexpected(base::Refusal(fmt::format("\"{}\" has an empty number or a leading zero", text)));
    // For an unsigned target from_chars accepts no sign, and a number too large for it sets ec, so
    // "-1" and an overflow are both refused.
    auto [at, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || at != part.data() + part.size())
      return std::unexpected(base::Refusal(fmt::format("\"{}\" has a part that is not a number", text)));
    rest = i < 2 ? rest.substr(end + 1) : std::string_view();
  }
  return version;
}

}  // namespace dovrik::context
