#pragma once
// Unicode's classes of characters beyond ASCII. They come from ICU, which the program loads with them at the first
// character that needs them, so that a start does not load it.
#include <cstdint>

namespace dovrik::base {

struct UnicodeCalls {
  bool (*white_space)(std::int32_t c);     // White_Space
  bool (*word_character)(std::int32_t c);  // Alphabetic, or a decimal, letter or other number
  // The full lower case of the UTF-16 `text` into `out`, which holds `room`: the length the result takes, or a
  // negative number when it cannot be made.
  std::int32_t (*lower)(char16_t* out, std::int32_t room, const char16_t* text, std::int32_t length);
};

// Gives the calls, or nullptr when they cannot be had; it is asked again until it gives them.
using UnicodeSource = const UnicodeCalls* (*)();
void set_unicode_source(UnicodeSource source);

// The source's calls; nullptr while none is set or it cannot give them, and text is then classed as ASCII alone.
const UnicodeCalls* unicode_calls();

bool is_white_space(std::int32_t c);
bool is_word_character(std::int32_t c);

}  // namespace dovrik::base
