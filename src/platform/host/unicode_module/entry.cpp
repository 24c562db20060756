// The module's entry; it is linked with ICU, apart from the program.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/unicode.h"

namespace {

bool white_space(std::int32_t c) { return u_isUWhiteSpace(c); }

// Numbers count beside letters, and not the decimal digits alone: a Roman numeral sign or "½" is a
// word character too.
bool word_character(std::int32_t c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The length of the lower-case text, or -1 on failure. A length above `room` means `out` was too
// small and tells the room needed, as lower-casing can lengthen a text.
std::int32_t lower(char16_t* out, std::int32_t room, const char16_t* text, std::int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(reinterpret_cast<UChar*>(out), room, reinterpret_cast<const UChar*>(text), length,
                                "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) return n;
  return U_FAILURE(status) ? -1 : n;
}

const dovrik::base::UnicodeCalls kCalls{white_space, word_character, lower};

}  // namespace

extern "C" __attribute__((visibility("default"))) const dovrik::base::UnicodeCalls* dovrik_unicode() {
  return &kCalls;
}
