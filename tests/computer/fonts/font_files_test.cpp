/*
 * Builds small fonts in memory and checks which facts are read from them, and when nothing is
 * returned. Most tests change one thing in a font that is otherwise readable, so a refusal can be
 * traced to that change. The bytes pass through a piece reader, which hands out an exact range or
 * nothing, and the parser works on those pieces. The last tests check the piece readers themselves
 * and the listing of whole folders.
 */
#include "computer/fonts/font_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/font_maker.h"
#include "support/temp_home.h"

namespace dovrik::computer::fonts {
namespace {

using testing::FontLayout;
using testing::make_font;
using testing::NameRecord;
using testing::windows_name;

std::optional<FontFacts> facts_of(const std::string& bytes) { return read_font_file(read_font_memory(bytes)); }

FontLayout named(std::vector<NameRecord> names) {
  FontLayout font;
  // Leaving out the outlines keeps the fonts small and the number of tables known.
  font.outlines = false;
  font.names = std::move(names);
  return font;
}

std::string fact(const std::optional<FontFacts>& facts, const std::string& key) {
  // Stands for both no font and a font without this fact, so a fact that is present but empty
  // still reads differently.
  if (!facts || !facts->contains(key)) return "<none>";
  return facts->at(key);
}

TEST(FontFiles, ContainersThatAreNoFontYieldNothing) {
  std::string good = make_font(named({windows_name(1, "Inter")}));
  ASSERT_EQ(fact(facts_of(good), "family"), "Inter");
  // Fifteen bytes cover the 12-byte header but no whole 16-byte table record. In the next check
  // only the first four bytes differ from a readable font.
  EXPECT_FALSE(facts_of(good.substr(0, 15)));
  EXPECT_FALSE(facts_of("wOFF" + good.substr(4)));

  // A collection: the header's first offset names the font that is read.
  FontLayout first = named({windows_name(1, "Inter")});
  // Table offsets inside a collection count from the start of the whole file. The font begins
  // after 4 bytes of tag, 8 of version and count and 4 of offset, which makes 16, or 0x10.
  first.at = 16;
  std::string collection = "ttcf";
  // The lengths are passed because a plain literal would end at its first zero byte.
  collection += std::string("\0\1\0\0\0\0\0\1", 8);
  collection += std::string("\0\0\0\x10", 4);
  collection += make_font(first);
  EXPECT_EQ(fact(facts_of(collection), "family"), "Inter");
  std::string past_end = collection;
  // Byte 15 is the low byte of the first offset, so the offset changes from 16 to 127, where no
  // font header begins.
  past_end[15] = '\x7f';
  EXPECT_FALSE(facts_of(past_end));
}

TEST(FontFiles, TableCountsOutsideOneToSixtyFourYieldNothing) {
  FontLayout font = named({windows_name(1, "Inter")});
  // 62 beside the naming and OS/2 tables.
  for (int i = 0; i < 62; ++i) font.extra_tables["x" + std::to_string(100 + i).substr(0, 3)] = "abcd";
  std::string sixty_four = make_font(font);
  EXPECT_EQ(fact(facts_of(sixty_four), "family"), "Inter");
  // 62 extra tables and the usual two make 64, the highest count accepted; this one makes 65.
  font.extra_tables["zzzz"] = "abcd";
  EXPECT_FALSE(facts_of(make_font(font)));
  std::string none = make_font(named({windows_name(1, "Inter")}));
  // Bytes 4 and 5 hold the table count, high byte first.
  none[4] = none[5] = '\0';
  EXPECT_FALSE(facts_of(none));
}

TEST(FontFiles, NamesRankTypographicAndWindowsRecordsFirst) {
  // Names 1 and 2 are the plain family and style, 16 and 17 the typographic ones. The latter win
  // when present, so Roboto Light with Regular is read as Roboto with Light.
  auto roboto = facts_of(make_font(named({windows_name(1, "Roboto Light"), windows_name(2, "Regular"),
                                          windows_name(16, "Roboto"), windows_name(17, "Light")})));
  EXPECT_EQ(fact(roboto, "family"), "Roboto");
  EXPECT_EQ(fact(roboto, "style"), "Light");

  NameRecord mac{1, 0, 0, 1, "Mac Family"};
  auto windows_later = facts_of(make_font(named({mac, windows_name(1, "Win Family")})));
  EXPECT_EQ(fact(windows_later, "family"), "Win Family");
  // 0x407 is German. Between two Windows records of the same name the earlier one is kept,
  // whatever its language.
  NameRecord german = windows_name(1, "Erste");
  german.language = 0x407;
  EXPECT_EQ(fact(facts_of(make_font(named({german, windows_name(1, "Second")}))), "family"), "Erste");
  // Latin-1 bytes of a Macintosh record become the same code points.
  EXPECT_EQ(fact(facts_of(make_font(named({NameRecord{1, 0, 0, 1, "Caf\xe9"}}))), "family"), "Caf\u00e9");
  // Encoding 1 on the Macintosh platform is Japanese, so these bytes are not read as Latin-1, and
  // without a family there are no facts.
  EXPECT_FALSE(facts_of(make_font(named({NameRecord{1, 1, 0, 1, "Japanese"}}))));
}

TEST(FontFiles, BlankOrBrokenNamesArePassedOver) {
  EXPECT_FALSE(facts_of(make_font(named({windows_name(1, "   ")}))));
  NameRecord odd = windows_name(1, "Broken");
  // Windows names are UTF-16 with two bytes to a unit, so dropping one byte leaves half a unit at
  // the end.
  odd.bytes.pop_back();
  // 0xD801 opens a surrogate pair, but 0x0041 follows instead of the second half, so the text is
  // not valid UTF-16.
  NameRecord lone{3, 1, 0x409, 1, std::string("\xD8\x01\0A", 4)};
  EXPECT_EQ(fact(facts_of(make_font(named({odd, windows_name(16, "Kept")}))), "family"), "Kept");
  EXPECT_FALSE(facts_of(make_font(named({odd}))));
  EXPECT_FALSE(facts_of(make_font(named({lone}))));
  EXPECT_EQ(fact(facts_of(make_font(named({lone, NameRecord{0, 3, 0, 1, testing::utf16be("Unicode")}}))), "family"),
            "Unicode");
}

TEST(FontFiles, EmbeddingComesFromTheFsTypeBits) {
  struct Case {
    std::optional<std::uint16_t> fs_type;
    std::string embedding;
  };
  // The strictest bit decides: 0x0006 sets restricted (2) and preview (4) and reads as restricted,
  // 0x000C sets preview and editable (8) and reads as preview. 0x0100 concerns subsetting and does
  // not change the result.
  for (const Case& c : {Case{0x0000, "installable"}, Case{0x0006, "restricted"}, Case{0x000C, "preview and print"},
                        Case{0x0108, "editable"}, Case{0x0100, "installable"}, Case{std::nullopt, "<none>"}}) {
    FontLayout font = named({windows_name(1, "Inter")});
    font.fs_type = c.fs_type;
    EXPECT_EQ(fact(facts_of(make_font(font)), "embedding"), c.embedding) << (c.fs_type ? *c.fs_type : -1);
  }
}

TEST(FontFiles, KindFollowsTheVersionTagAndTheCffTable) {
  FontLayout font = named({windows_name(1, "Inter")});
  EXPECT_EQ(fact(facts_of(make_font(font)), "kind"), "TrueType");
  // Either sign is enough: this table under the default version tag, or the OTTO tag without the
  // table. The trailing space belongs to the four-byte tag.
  font.extra_tables["CFF "] = "cff!";
  EXPECT_EQ(fact(facts_of(make_font(font)), "kind"), "OpenType (CFF)");
  font.extra_tables.clear();
  font.version_tag = "OTTO";
  EXPECT_EQ(fact(facts_of(make_font(font)), "kind"), "OpenType (CFF)");
}

TEST(FontFiles, MemoryPiecesAreExactOrNothing) {
  std::string bytes(100, 'x');
  bytes.replace(90, 10, "0123456789");
  auto piece = read_font_memory(bytes);
  EXPECT_FALSE(piece(90, 11));
  EXPECT_EQ(piece(90, 10), "0123456789");
  // Offset plus length wraps round to 1 here, so a bounds check on the bare sum would let it
  // through.
  EXPECT_FALSE(piece(~0ull, 2));
}

TEST(FontFiles, FilePiecesStopAtTheEndAndAtTheLargestPiece) {
  std::istringstream file(std::string(40, 'a'));
  auto piece = read_font_bytes(file);
  EXPECT_EQ(piece(30, 10), std::string(10, 'a'));
  EXPECT_FALSE(piece(35, 10));
  // An empty piece is a success, even right after a refused read on the same stream.
  EXPECT_EQ(piece(0, 0), "");
  EXPECT_FALSE(piece(0, kLargestPiece + 1));
}

TEST(FontFiles, ListingKeepsFontFilesInByteOrder) {
  testing::TempHome home;
  auto folder = home.path() / "fonts";
  std::filesystem::create_directories(folder);
  home.write("fonts/B.ttf", make_font(named({windows_name(1, "Bee")})));
  home.write("fonts/a.ttf", make_font(named({windows_name(1, "Ay"), windows_name(2, "Bold")})));
  home.write("fonts/c.TTC", make_font(named({windows_name(1, "Sea")})));
  home.write("fonts/notes.txt", make_font(named({windows_name(1, "Never")})));
  home.write("fonts/broken.otf", "not a font");
  auto listed = list_font_files({{folder, "yours"}, {home.path() / "missing", "the system's"}});
  // Byte order puts B (0x42) before a (0x61) and c (0x63). The .TTC ending counts in capitals too,
  // notes.txt is left out for its ending although it holds a font, broken.otf for its content, and
  // the missing folder adds nothing.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].family, "Bee");
  EXPECT_EQ(listed[1].family, "Ay");
  EXPECT_EQ(listed[1].style, "Bold");
  EXPECT_EQ(listed[2].family, "Sea");
  EXPECT_EQ(listed[2].style, "");
  EXPECT_EQ(listed[2].whose, "yours");
  EXPECT_EQ(listed[0].path, folder / "B.ttf");
}

}  // namespace
}  // namespace dovrik::computer::fonts
