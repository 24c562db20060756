/*
 * Converts bytes to and from text forms: percent and form encoding for URLs, base64 both ways, and
 * lower-case hexadecimal. The encoders work byte by byte and accept any input, while the base64
 * decoder is strict and answers with nothing when the text is not in canonical form. The two URL
 * encoders share one escape routine, and both base64 directions derive from the same alphabet, so
 * they cannot drift apart.
 */
#include "base/encoding.h"

#include <array>

namespace dovrik::base {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// High four bits first: '/' is 0x2F and becomes "%2F".
void put_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexUpper[c >> 4];
  out += kHexUpper[c & 15];
}

// Maps 'A' to 0 and '/' to 63; every byte outside the alphabet, '=' included, stays -1, which the
// decoder takes as invalid.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string percent_encode(std::string_view text, std::string_view marks) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A NUL is escaped even if marks contains one. Bytes of a multi-byte character are escaped one
    // at a time unless listed, so "é" in UTF-8 becomes "%C3%A9".
    if (is_alnum(c) || (c != '\0' && marks.find(static_cast<char>(c)) != std::string_view::npos))
      out += static_cast<char>(c);
    else
      put_escaped(out, c);
  }
  return out;
}

std::string percent_encode_segment(std::string_view text) { return percent_encode(text, "-._~"); }

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A literal '+' is not in this set and becomes "%2B", which keeps it distinct from an encoded
    // space. '~' is escaped too, unlike in percent_encode_segment: "a b~" gives "a+b%7E".
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      put_escaped(out, c);
  }
  return out;
}

std::string form_encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Every pair adds at least its '=', so a non-empty result means that a pair came before, even
    // one with an empty key and value.
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The unsigned cast keeps bytes from 0x80 up from being sign-extended and spilling into the
  // neighbouring bits.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read out as four groups of six: "Man" gives "TWFu".
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left over fills two characters and two bytes fill three, with zero bits below: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (rest == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Unpadded text is refused here; empty text passes and decodes to an empty string, not to
  // nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // '=' is accepted just in the last pad places of the last group; anywhere else the table
      // lookup rejects it.
      bool padding_slot = last && k >= 4 - static_cast<int>(pad);
      if (padding_slot) {
        if (c != '=') return std::nullopt;
        v[k] = 0;
        continue;
      }
      v[k] = kDecode[c];
      if (v[k] < 0) return std::nullopt;
    }
    unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((triple >> 16) & 255);
    if (last && pad == 2) {
      // Bits that padding leaves unused must be zero, so each byte string has a single accepted
      // spelling. "TQ==" gives 0x4D0000 and decodes to "M"; "TR==" gives 0x4D1000 and is refused.
      if ((triple & 0xFFFF) != 0) return std::nullopt;
      break;
    }
    out += static_cast<char>((triple >> 8) & 255);
    if (last && pad == 1) {
      if ((triple & 0xFF) != 0) return std::nullopt;
      break;
    }
    out += static_cast<char>(triple & 255);
  }
  return out;
}

// Two digits for each byte, high half first, so leading zeros stay: byte 0x0A gives "0a".
std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHexLower[c >> 4];
    out += kHexLower[c & 15];
  }
  return out;
}

}  // namespace dovrik::base
