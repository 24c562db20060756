/*
 * Builds small fonts in memory, writing each number high byte first as the sfnt format demands.
 * make_font gathers the tables in a map by tag, then writes the directory and the padded table
 * data after it. Names, embedding rights and a minimal set of two empty glyphs are added only as
 * the layout asks. make_simple_font fills such a layout with Windows names in UTF-16.
 */
#include "support/font_maker.h"

namespace dovrik::testing {
namespace {

// Keeps only the low 16 bits, so signed values are passed in two's complement: 0xFF38 stands for
// -200.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

std::string name_table(const std::vector<NameRecord>& names) {
  std::string out, storage;
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(names.size()));
  // Where the strings start: a header of 6 bytes and 12 for each record, so 30 for two names.
  put16(out, static_cast<std::uint32_t>(6 + 12 * names.size()));
  for (const NameRecord& n : names) {
    put16(out, n.platform);
    put16(out, n.encoding);
    put16(out, n.language);
    put16(out, n.id);
    put16(out, static_cast<std::uint32_t>(n.bytes.size()));
    // Counted from the start of the strings, and taken before this name is appended, so it points
    // at the name's first byte.
    put16(out, static_cast<std::uint32_t>(storage.size()));
    storage += n.bytes;
  }
  return out + storage;
}

std::string os2_table(std::uint16_t fs_type) {
  std::string out;
  put16(out, 3);      // version
  put16(out, 500);    // xAvgCharWidth
  put16(out, 400);    // usWeightClass
  put16(out, 5);      // usWidthClass
  put16(out, fs_type);
  // Zeroes the remaining fields and gives the table the 96 bytes of version 3.
  out.resize(96, '\0');
  // sTypoAscender, sTypoDescender, usWinAscent, usWinDescent
  std::string tail;
  put16(tail, 800);
  put16(tail, 0xFF38);
  put16(tail, 0);
  put16(tail, 800);
  put16(tail, 200);
  // The tail's 10 bytes replace exactly 10 zeroes from offset 68, where sTypoAscender lies, so the
  // table keeps its length.
  out.replace(68, tail.size(), tail);
  return out;
}

}  // namespace

// Expects well-formed UTF-8: the first byte of a character alone decides how many bytes are read
// after it.
std::string utf16be(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Drops the length marker of the first byte. For the bytes C3 A9 one byte follows, C3 & 1F
    // gives 3, and the next line makes it 0xE9.
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      cp -= 0x10000;
      put16(out, 0xD800 + (cp >> 10));
      put16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put16(out, cp);
    }
  }
  return out;
}

NameRecord windows_name(std::uint16_t id, const std::string& text) { return NameRecord{3, 1, 0x409, id, utf16be(text)}; }

std::string make_font(const FontLayout& layout) {
  // The extra tables go in first, so a table built below replaces an extra one with the same tag.
  std::map<std::string, std::string> tables = layout.extra_tables;
  if (!layout.names.empty()) tables["name"] = name_table(layout.names);
  if (layout.fs_type) tables["OS/2"] = os2_table(*layout.fs_type);
  if (layout.outlines) {
    std::string head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);  // fontRevision
    put32(head, 0);           // checkSumAdjustment
    // The magic number that the format requires in every head table.
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);  // flags
    put16(head, 1000);    // unitsPerEm
    head.append(16, '\0');  // created, modified
    put16(head, 0);
    put16(head, 0xFF38);
    put16(head, 500);
    put16(head, 800);  // bounding box
    put16(head, 0);    // macStyle
    put16(head, 8);    // lowestRecPPEM
    put16(head, 2);    // fontDirectionHint
    put16(head, 0);    // short offsets
    put16(head, 0);
    tables["head"] = head;
    std::string hhea;
    put32(hhea, 0x00010000);
    put16(hhea, 800);
    put16(hhea, 0xFF38);
    put16(hhea, 0);
    put16(hhea, 500);  // advanceWidthMax
    hhea.append(22, '\0');
    // Must agree with hmtx, which holds one pair of advance and side bearing for each of the two
    // glyphs.
    put16(hhea, 2);  // numberOfHMetrics
    tables["hhea"] = hhea;
    std::string maxp;
    put32(maxp, 0x00010000);
    put16(maxp, 2);  // glyphs
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 1);  // maxZones
    maxp.resize(32, '\0');
    tables["maxp"] = maxp;
    std::string hmtx;
    put16(hmtx, 500);
    put16(hmtx, 0);
    put16(hmtx, 500);
    put16(hmtx, 0);
    tables["hmtx"] = hmtx;
    std::string loca;
    // One entry more than there are glyphs. Equal offsets mean an empty outline, which is why glyf
    // can be empty.
    put16(loca, 0);
    put16(loca, 0);
    put16(loca, 0);
    tables["loca"] = loca;
    tables["glyf"] = std::string();
    // cmap format 4: 'A' (and only it) maps to glyph 1.
    std::string sub;
    put16(sub, 4);
    put16(sub, 32);  // length
    put16(sub, 0);
    put16(sub, 4);  // segCountX2
    put16(sub, 4);
    put16(sub, 1);
    put16(sub, 0);
    put16(sub, 0x41);
    put16(sub, 0xFFFF);  // endCodes
    put16(sub, 0);
    put16(sub, 0x41);
    put16(sub, 0xFFFF);  // startCodes
    // The delta is added modulo 65536: 0x41 + 0xFFC0 gives glyph 1. The closing segment's delta of
    // 1 takes 0xFFFF to glyph 0, the missing glyph.
    put16(sub, static_cast<std::uint16_t>(1 - 0x41));
    put16(sub, 1);  // idDeltas
    put16(sub, 0);
    put16(sub, 0);  // idRangeOffsets
    std::string cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 1);
    // The subtable follows the 4-byte header and a single 8-byte record.
    put32(cmap, 12);
    tables["cmap"] = cmap + sub;
    std::string post;
    // Version 3 carries no glyph names, so the 32-byte header is the whole table.
    put32(post, 0x00030000);
    post.append(28, '\0');
    tables["post"] = post;
  }
  std::string out = layout.version_tag.substr(0, 4);
  out.resize(4, '\0');
  std::uint16_t count = static_cast<std::uint16_t>(tables.size());
  put16(out, count);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table offsets count from the start of the whole file, so layout.at shifts them all. With three
  // tables and at 0, the data starts at 60.
  std::size_t offset = layout.at + 12 + 16 * tables.size();
  std::string data;
  // The map yields tags in byte order, the order the directory needs, with "OS/2" ahead of the
  // lowercase tags.
  for (const auto& [tag, bytes] : tables) {
    std::string t = tag;
    t.resize(4, ' ');
    out += t;
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(offset + data.size()));
    // The length leaves out the padding, which only brings the next table to a multiple of four.
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    data += bytes;
    while (data.size() % 4) data += '\0';
  }
  return out + data;
}

// The full name joins family and style with a space and the PostScript name with a hyphen: "Foo"
// and "Bold" give "Foo Bold" and "Foo-Bold". A space within the family is kept in both.
std::string make_simple_font(const std::string& family, const std::string& style, const std::string& version,
                             std::uint16_t fs_type) {
  FontLayout layout;
  layout.fs_type = fs_type;
  layout.names = {windows_name(0, "Copyright 2020 The " + family + " Project Authors"),
                windows_name(1, family),
                windows_name(2, style),
                windows_name(4, family + " " + style),
                windows_name(5, version),
                windows_name(6, family + "-" + style),
                windows_name(8, "Rasmus Andersson"),
                windows_name(13, "This Font Software is licensed under the SIL Open Font License, Version 1.1."),
                windows_name(14, "https://scripts.sil.org/OFL")};
  return make_font(layout);
}

}  // namespace dovrik::testing
