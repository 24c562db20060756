/*
 * Checks the helpers that make and read ids, format UTC times, hash bytes and tidy text. The cases
 * are mainly literal pairs of input and expected output, and the failing input is often printed
 * with the failure. The hash test also works on disk: it writes a file under a fresh id, hashes it
 * and removes it before it looks at the result. No test leaves anything behind that another one
 * needs.
 */
#include "base/ids.h"
#include "base/digest.h"
#include "base/text.h"
#include "base/tidy_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace dovrik::base {
namespace {

TEST(Uuid, NewIdsAreVersionFourLowerCase) {
  std::set<std::string> seen;
  // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
  // variant bits. The classes list lower-case letters alone, so an upper-case digit fails.
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 50; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so 50 entries mean that no id came twice in 50 draws.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, ParsesTheFourFormsAndNothingElse) {
  const std::string want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Whatever form is read, the answer is the same lower-case text with hyphens, so ids can be
  // compared as strings.
  for (const char* form : {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"})
    EXPECT_EQ(parse_uuid(form), want) << form;
  // Apart from the empty text, each is one step from a good form: a digit short, x for a hyphen,
  // braces around bare digits, g as a digit, a leading space.
  for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                          "{67e5504410b1426f9247bb680e5fe0c8}", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                          " 67e55044-10b1-426f-9247-bb680e5fe0c8"})
    EXPECT_FALSE(parse_uuid(bad).has_value()) << bad;
}

TEST(UtcTimestamp, CivilDatesBothSidesOf1970) {
  EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00Z");
  // Division that rounds toward zero would give day 0 here; the answer needs day -1 and second
  // 86399 of it.
  EXPECT_EQ(utc_timestamp(-1), "1969-12-31T23:59:59Z");
  // 951782400 is exactly 11016 days; 2000 is a leap year although it ends a century.
  EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_timestamp(1709210096), "2024-02-29T12:34:56Z");
  // Year 1 is padded to four digits.
  EXPECT_EQ(utc_timestamp(-62135596800), "0001-01-01T00:00:00Z");
}

TEST(Sha256, BytesAndStreamedFileAgree) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The 17 bytes past three full mebibytes leave a short last piece for a reader that goes in
  // round blocks.
  std::string big(3 * (1 << 20) + 17, 'x');
  auto path = std::filesystem::temp_directory_path() / ("dovrik-sha-" + new_uuid_v4());
  // The unnamed stream is closed at the end of this statement, so the whole file is written before
  // it is hashed.
  std::ofstream(path, std::ios::binary) << big;
  auto d = sha256_file(path);
  // Removed before the first ASSERT, which would leave the test early; the last check also needs
  // the path to be gone.
  std::filesystem::remove(path);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->sha256, sha256_hex(big));
  EXPECT_EQ(d->bytes, big.size());
  EXPECT_FALSE(sha256_file(path).has_value());
}

TEST(Text, FullLowerCaseAndUnicodeTrim) {
  // Three bytes become one here, so the lower case need not be as long as its input.
  EXPECT_EQ(lower_full("AH\xE2\x84\xAA"), "ahk");  // Kelvin sign
  EXPECT_EQ(lower_full("\xC3\x84RGER"), "\xC3\xA4rger");
  EXPECT_EQ(ascii_lower("\xC3\x84X"), "\xC3\x84x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 ~/proj \t\xC2\xA0"), "~/proj");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_TRUE(equal_ignoring_ascii_case("Word", "WORD"));
  // Case is ignored for ASCII letters alone: these two differ just in case, yet they are not
  // equal.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_TRUE(is_valid_utf8("ok \xC3\xBC"));
  EXPECT_FALSE(is_valid_utf8("bad \xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

TEST(Text, TidyLineJoinsWordsAndCutsPastTheLimit) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  std::string eighty(80, 'a');
  std::string spaced = std::string(78, 'b') + " cd";
  // The limit counts characters, not bytes, and the ellipsis takes one of them: 81 letters at
  // limit 80 become 79 and the ellipsis. For `spaced` the cut falls after the blank, which is
  // dropped too. At limit 0 the ellipsis still comes out.
  const Case cases[] = {
      {"one\ttwo\n  three", 80, "one two three"},
      {" \t\r\n ", 80, ""},
      {"a\x01" "b\xC2\x85" "c", 80, "a b c"},
      {eighty, 80, eighty},
      {eighty + "z", 80, std::string(79, 'a') + "\u2026"},
      {spaced, 80, std::string(78, 'b') + "\u2026"},
      {std::string(300, 'x'), 240, std::string(239, 'x') + "\u2026"},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},
      {"abc", 0, "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_line(c.in, c.limit), c.out) << c.in;
}

TEST(Text, LossyTextReplacesASequenceOrEachByte) {
  struct Case {
    std::string_view bytes, by_sequence, by_byte;
  };
  // In the second case two bytes begin a three-byte sequence that z breaks off: one mark for the
  // sequence, or one for each of its two bytes.
  for (const Case& c : {Case{"ok \xC3\xBC", "ok \xC3\xBC", "ok \xC3\xBC"},
                        Case{"a\xE2\x82z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
                        Case{"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}, Case{"", "", ""}}) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.by_sequence) << c.bytes;
    EXPECT_EQ(utf8_lossy_by_byte(c.bytes), c.by_byte) << c.bytes;
  }
}

TEST(Text, PlainNamesAndTrimmedPathTexts) {
  for (std::string_view name : {"a", ".hidden", "a b", "..."}) EXPECT_TRUE(is_plain_name(name)) << name;
  // The length 3 is given because a view made from the bare literal would end at the NUL and read
  // as the plain name "a".
  const std::string_view not_plain[] = {"", ".", "..", "a/b", "/", std::string_view("a\0b", 3)};
  for (std::string_view name : not_plain) EXPECT_FALSE(is_plain_name(name)) << name;
  EXPECT_EQ(trimmed_path_text(" ~/Documents/// \n"), "~/Documents");
  // The root is nothing but a trailing slash, so it comes out empty.
  EXPECT_EQ(trimmed_path_text("/"), "");
  EXPECT_EQ(trimmed_path_text("C:\\Users\\"), "C:\\Users\\");
}

}  // namespace
}  // namespace dovrik::base
