#pragma once
// Font files made at test time: the sfnt container with the tables a test asks for, and a small TrueType
// font that the system's font libraries take.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

struct NameRecord {
  std::uint16_t platform = 3;
  std::uint16_t encoding = 1;
  std::uint16_t language = 0x409;
  std::uint16_t id = 1;
  std::string bytes;  // as stored
};

// Big-endian UTF-16 of an ASCII or UTF-8 text (no surrogates needed in tests).
std::string utf16be(const std::string& utf8);
// A Windows name record of `id` with `text`.
NameRecord windows_name(std::uint16_t id, const std::string& text);

struct FontLayout {
  std::string version_tag = std::string("\0\1\0\0", 4);
  std::vector<NameRecord> names;
  std::optional<std::uint16_t> fs_type = 0;  // none: no OS/2 table
  std::map<std::string, std::string> extra_tables;  // tag → bytes
  bool outlines = true;  // head, hhea, maxp, hmtx, loca, glyf, cmap and post, so that real readers take it
  std::uint32_t at = 0;  // where the font begins in its file (past a collection's header)
};

std::string make_font(const FontLayout& layout);
// A small TrueType font of that family and style with the usual names, licensed under the OFL.
std::string make_simple_font(const std::string& family, const std::string& style = "Regular",
                             const std::string& version = "Version 4.000;git-66647a8",
                             std::uint16_t fs_type = 0);

}  // namespace dovrik::testing
