/*
 * Recovers the path an item had before it went into the Recycle Bin. read_recycle_info_file loads
 * a whole regular file and passes its bytes to parse_recycle_info, which picks the path field by
 * version, cuts it at the first zero unit, checks the surrogates and converts the rest to UTF-8.
 */
#include <cstdint>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "platform/recycle_bin.h"

namespace dovrik::platform {
namespace {

// The caller checks that `at + width` lies within `bytes`; width is at most 8. Bytes 02 01 give
// 0x0102, or 258.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

bool is_lead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> parse_recycle_info(std::string_view bytes) {
  constexpr std::uint64_t kFirstPathField = 520;
  if (bytes.size() < 8) return std::nullopt;
  std::uint64_t version = little_endian(bytes, 0, 8);
  std::string_view field;
  if (version == 1) {
    if (bytes.size() < 24 + kFirstPathField) return std::nullopt;
    field = bytes.substr(24, kFirstPathField);
  } else if (version == 2) {
    if (bytes.size() < 28) return std::nullopt;
    // In 64 bits, so a length near 2^32 cannot wrap past the end.
    std::uint64_t units = little_endian(bytes, 24, 4);
    // A count of 5 units needs 28 + 10 = 38 bytes; bytes after the field are ignored.
    if (28 + 2 * units > bytes.size()) return std::nullopt;
    field = bytes.substr(28, static_cast<std::size_t>(2 * units));
  } else {
    return std::nullopt;
  }

  std::u16string path;
  for (std::size_t at = 0; at + 1 < field.size(); at += 2) {
    auto unit = static_cast<char16_t>(little_endian(field, at, 2));
    if (unit == 0) break;
    path.push_back(unit);
  }
  if (path.empty()) return std::nullopt;
  // A lead must be followed at once by its trail: D83D DE00 passes and both are skipped, while
  // either one alone refuses the whole record.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (is_lead(path[i]) && i + 1 < path.size() && is_trail(path[i + 1])) {
      ++i;
    } else if (is_lead(path[i]) || is_trail(path[i])) {
      return std::nullopt;
    }
  }
  return base::to_utf8(path);
}

std::optional<RecycleRecord> read_recycle_info_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // Reading or growing the string may throw; that too becomes no record.
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return std::nullopt;
  }
  auto former = parse_recycle_info(bytes);
  if (!former) return std::nullopt;
  return RecycleRecord{path, std::move(*former)};
}

}  // namespace dovrik::platform
