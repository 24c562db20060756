#include "base/text.h"
#include "base/tidy_line.h"
#include "base/unicode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace dovrik::base {

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) c = 0xFFFD;
    if (c <= 0xFFFF) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  std::size_t i = 0;
  while (i < utf16.size()) {
    UChar32 c = utf16[i++];
    if (U16_IS_LEAD(c) && i < utf16.size() && U16_IS_TRAIL(utf16[i])) c = U16_GET_SUPPLEMENTARY(c, utf16[i++]);
    else if (U16_IS_SURROGATE(c)) c = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
    (void)error;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string lower_full(std::string_view utf8) {
  // Full lower-casing changes no ASCII letter but A to Z, and names are mostly ASCII.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(utf8);
  const UnicodeCalls* unicode = unicode_calls();
  if (unicode == nullptr) return ascii_lower(utf8);
  std::u16string src = to_utf16(utf8);
  std::u16string dest(src.size() * 3 + 4, u'\0');
  int32_t n = unicode->lower(dest.data(), static_cast<int32_t>(dest.size()), src.data(), static_cast<int32_t>(src.size()));
  if (n > static_cast<int32_t>(dest.size())) {
    dest.resize(static_cast<std::size_t>(n) + 1);
    n = unicode->lower(dest.data(), static_cast<int32_t>(dest.size()), src.data(), static_cast<int32_t>(src.size()));
  }
  if (n < 0 || n > static_cast<int32_t>(dest.size())) return ascii_lower(utf8);
  return to_utf8(std::u16string_view(dest.data(), static_cast<std::size_t>(n)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_white_space(std::string_view utf8) {
  // One pass forward: the text runs from the first character that is not white space to the end of the last.
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  int32_t start = len;
  int32_t end = len;
  for (int32_t at = 0; at < len;) {
    int32_t begin = at;
    UChar32 c;
    U8_NEXT(s, at, len, c);
    if (c >= 0 && is_white_space(c)) continue;
    if (start == len) start = begin;
    end = at;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string tidy_line(std::string_view utf8, std::size_t limit) {
  std::vector<char32_t> chars;
  bool gap = false;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  for (int32_t at = 0; at < len;) {
    UChar32 c;
    U8_NEXT(s, at, len, c);
    if (c < 0) c = 0xFFFD;
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || is_white_space(c)) {
      gap = !chars.empty();
      continue;
    }
    if (gap) chars.push_back(U' ');
    gap = false;
    chars.push_back(static_cast<char32_t>(c));
  }
  bool cut = chars.size() > limit;
  if (cut) {
    chars.resize(limit == 0 ? 0 : limit - 1);
    while (!chars.empty() && is_white_space(static_cast<int32_t>(chars.back()))) chars.pop_back();
  }
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  if (cut) out += "\u2026";
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t len = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size() + 16);
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string_view trimmed_path_text(std::string_view text) {
  text = trim_white_space(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string utf8_lossy_by_byte(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    std::size_t valid = valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (!bytes.empty()) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view utf8_first(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < utf8.size(); ++at)
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80 && seen++ == count) break;
  return utf8.substr(0, at);
}

}  // namespace dovrik::base
