#pragma once
#include <string>
#include <string_view>

namespace dovrik::base {

// Full Unicode lower case (root locale), so that for example the Kelvin sign becomes "k".
std::string lower_full(std::string_view utf8);
// Only A-Z become a-z; every other byte stays.
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Drops every Unicode White_Space character from both ends.
std::string_view trim_white_space(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
// The length of the longest start of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);
// Appends one code point (not a surrogate) in UTF-8.
void append_utf8(std::string& out, char32_t c);
// Each invalid sequence (its longest start that could still begin a character) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Each byte that starts no valid character becomes U+FFFD, one for each such byte.
std::string utf8_lossy_by_byte(std::string_view bytes);
// A name of one folder's own: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name);
// Trimmed of white space, and of every "/" at the end.
std::string_view trimmed_path_text(std::string_view text);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);

// The number of characters (code points) of valid UTF-8 text, and its first `count` characters.
std::size_t utf8_length(std::string_view utf8);
std::string_view utf8_first(std::string_view utf8, std::size_t count);

}  // namespace dovrik::base
