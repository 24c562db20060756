#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovrik::base {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// ASCII letters, digits and the bytes of `marks` stay; every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view text, std::string_view marks);
// One path segment: ASCII letters, digits and "-._~" stay.
std::string percent_encode_segment(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte %XX (upper case). Pairs keep the caller's order.
std::string form_encode(std::string_view text);
std::string form_encode_query(const QueryPairs& pairs);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet only, length a multiple of four, padding only at the end, no
// white space, and no stray bits in the last character.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);

}  // namespace dovrik::base
