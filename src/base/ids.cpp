/*
 * Makes and normalises UUID text and formats Unix seconds as UTC. Both UUID functions end in the
 * same hyphenating step, so their results have one shape and can be compared as plain strings.
 */
#include "base/ids.h"

#include <fmt/format.h>

#include "base/digest.h"
#include "base/encoding.h"

namespace dovrik::base {
namespace {

// Needs 32 characters, which both callers ensure; they are split 8-4-4-4-12.
std::string hyphenate(std::string_view hex32) {
  return std::string(hex32.substr(0, 8)) + '-' + std::string(hex32.substr(8, 4)) + '-' +
         std::string(hex32.substr(12, 4)) + '-' + std::string(hex32.substr(16, 4)) + '-' +
         std::string(hex32.substr(20, 12));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string new_uuid_v4() {
  std::string b = random_bytes(16);
  // Keeps the low four bits and sets the version: 0xAB becomes 0x4B. The next line sets the
  // variant in the top two bits, so 0xFF becomes 0xBF.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return hyphenate(hex_lower(b));
}

std::optional<std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  constexpr std::string_view urn = "urn:uuid:";
  // 45 is the 9-character prefix plus 36, and 38 is 36 plus two braces, so a wrapped UUID must be
  // hyphenated.
  if (body.size() == 45 && std::equal(urn.begin(), urn.end(), body.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
      }))
    body.remove_prefix(urn.size());
  else if (body.size() == 38 && body.front() == '{' && body.back() == '}')
    body = body.substr(1, 36);
  std::string hex;
  if (body.size() == 32) {
    hex = std::string(body);
  } else if (body.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_slot = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_slot != (body[i] == '-')) return std::nullopt;
      if (!dash_slot) hex += body[i];
    }
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    if (!is_hex(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return hyphenate(hex);
}

std::string utc_timestamp(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division rounds toward zero, so times before 1970 are moved to the day below: -1 gives day -1
  // and second 86399, 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // civil-from-days over eras of 146097 days counted from 0000-03-01
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the year's end; January and February,
  // 10 and 11, therefore belong to the next calendar year.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

}  // namespace dovrik::base
