#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovrik::base {

// A random version-4 UUID, 36 characters, lower case with hyphens.
std::string new_uuid_v4();

// Accepts the simple (32 hex digits), hyphenated, braced and "urn:uuid:" forms in any letter case;
// answers the lower-case hyphenated form.
std::optional<std::string> parse_uuid(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ for signed seconds since 1970 (proleptic Gregorian, years padded to four).
std::string utc_timestamp(std::int64_t seconds);

}  // namespace dovrik::base
