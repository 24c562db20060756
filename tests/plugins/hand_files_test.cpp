// The pairing's form and the rewrites of the carried add-in manifest.
#include <gtest/gtest.h>

#include "computer/set_up/hand_files.h"

namespace dovrik::plugins {
namespace {

// A pairing is two non-empty parts joined by exactly one dot. The refused cases cover a missing
// dot, an empty part on either side, a second dot, a space, a trailing newline and a letter
// outside ASCII.
TEST(Pairing, FormIsTwoPartsOfLettersDigitsDashAndUnderscore) {
  // Marks the length limit of a part: 128 characters pass on both sides of the dot, and one letter
  // more, 129, is refused.
  std::string part128(128, 'a');
  struct Case {
    std::string text;
    bool well_formed;
  } cases[] = {
      {"a.b", true},           {part128 + "." + part128, true}, {"Ab-9_x.Y_z-0", true},
      {"ab", false},           {".cd", false},                  {"ab.", false},
      {"ab.cd.ef", false},     {"ab.c d", false},               {part128 + "a.b", false},
      {"ab.cd\n", false},      {"äb.cd", false},                {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pairing_well_formed(c.text), c.well_formed) << c.text;
}

// The four addresses end in different ways: at a quote, a newline, a "<" and the wide space
// U+3000. The fragment has to go in right there, after a query such as "?v=2" and in place of
// "#old".
TEST(PaneAddress, EveryAddressCarriesThePairingItsQueryKeptItsOldFragmentGone) {
  std::string manifest = "<a href=\"https://dovrik.com/office/taskpane.html?v=2#old\"/>\n"
                         "<b>https://dovrik.com/office/taskpane.html\n"
                         "<c>https://dovrik.com/office/taskpane.html</c>\n"
                         "<d>https://dovrik.com/office/taskpane.html\u3000x</d>";
  EXPECT_EQ(pair_task_pane_url(manifest, "ab.cd"),
            "<a href=\"https://dovrik.com/office/taskpane.html?v=2#pair=ab.cd\"/>\n"
            "<b>https://dovrik.com/office/taskpane.html#pair=ab.cd\n"
            "<c>https://dovrik.com/office/taskpane.html#pair=ab.cd</c>\n"
            "<d>https://dovrik.com/office/taskpane.html#pair=ab.cd\u3000x</d>");
  // An address on another host comes back unchanged.
  EXPECT_EQ(pair_task_pane_url("<a href=\"https://example.com/x.html\"/>", "ab.cd"),
            "<a href=\"https://example.com/x.html\"/>");
}

TEST(ManifestVersion, CountsDaysAndSecondsFromTheStartOf2026) {
  // 1767225600 is 2026-01-01 00:00:00 UTC, so this is day 1, second 10, and the last two version
  // parts become "1.10". The first two parts come from the carried version: a missing or
  // unreadable one counts as 0, as does 4294967296, which is 2^32. A time before 2026 gives "0.0",
  // and the last second of a day gives 86399.
  constexpr std::int64_t kJan2At10s = 1767225600 + 86400 + 10;
  struct Case {
    std::string version;
    std::int64_t now;
    std::string laid;
  } cases[] = {
      {"1.0.0.0", kJan2At10s, "1.0.1.10"},
      {"2", 1700000000, "2.0.0.0"},
      {"a.b.c", kJan2At10s, "0.0.1.10"},
      {"+3.4", kJan2At10s, "3.4.1.10"},
      {"4294967296.1", kJan2At10s, "0.1.1.10"},
      {"7.8.9.10.11", 1767225600 + 86399, "7.8.0.86399"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rewrite_manifest_version("<x>\n<Version>" + c.version + "</Version>\n</x>", c.now),
              "<x>\n<Version>" + c.laid + "</Version>\n</x>")
        << c.version;
  // Without a closing tag there is no version to replace, so the text stays as it is.
  EXPECT_EQ(rewrite_manifest_version("<x><Version>1.0</x>", kJan2At10s), "<x><Version>1.0</x>");
}

TEST(CutLines, AnElementOrABlockGoesWithItsWholeLines) {
  std::string text = "<Hosts>\n  <Host Name=\"Document\"/>\n  <Host Name=\"Workbook\"/>\n</Hosts>\n"
                     "  <Host xsi:type=\"Workbook\">\n    <A/>\n  </Host>\n<End/>\n";
  // The element's indentation and its newline go with it, so no blank line is left between its
  // neighbours.
  EXPECT_EQ(cut_element_lines(text, "<Host Name=\"Workbook\"/>", "/>"),
            "<Hosts>\n  <Host Name=\"Document\"/>\n</Hosts>\n  <Host xsi:type=\"Workbook\">\n    <A/>\n  </Host>\n"
            "<End/>\n");
  // The cut runs from the opening text to the closing one, so the lines between them, here "<A/>",
  // go too.
  EXPECT_EQ(cut_element_lines(text, "<Host xsi:type=\"Workbook\">", "</Host>"),
            "<Hosts>\n  <Host Name=\"Document\"/>\n  <Host Name=\"Workbook\"/>\n</Hosts>\n<End/>\n");
  // A block on a last line without a newline is cut to the end of the text, while the newline
  // before it stays.
  EXPECT_EQ(cut_element_lines("<a/>\n  <Host xsi:type=\"Workbook\">\n  </Host>", "<Host xsi:type=\"Workbook\">",
                              "</Host>"),
            "<a/>\n");
  // Nothing is cut when the opening text is absent or, as in the next check, when no closing text
  // follows it. The empty optional lets a caller tell this from a cut that was made.
  EXPECT_EQ(cut_element_lines(text, "<Host Name=\"Presentation\"/>", "/>"), std::nullopt);
  EXPECT_EQ(cut_element_lines(text, "<Hosts>", "</Nothing>"), std::nullopt);
}

}  // namespace
}  // namespace dovrik::plugins
