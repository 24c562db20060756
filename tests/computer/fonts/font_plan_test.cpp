/*
 * Pins the short texts shown to a member before a font or program act: version, licence line,
 * registry value name, size and the sign-off drawing. The functions are called directly with plain
 * values, without a server or a home. The drawing is compared as exact text, so key order and
 * escaping count as much as the values.
 */
#include <gtest/gtest.h>

#include "computer/fonts/font_acts.h"
#include "computer/programs/signoff_docs.h"

namespace dovrik::computer::fonts {
namespace {

TEST(FontPlanTexts, VersionIsShortened) {
  // The number ends at the first semicolon. The leading word is dropped in any case, but only when
  // something follows it.
  EXPECT_EQ(short_version("Version 2.001;PS 2.1;hotconv"), "2.001");
  EXPECT_EQ(short_version("version 3"), "3");
  EXPECT_EQ(short_version("Version"), "Version");
  EXPECT_EQ(short_version("Release 1.0"), "Release 1.0");
  EXPECT_EQ(short_version(""), "");
}

TEST(FontPlanTexts, LicenceLine) {
  struct Case {
    std::string licence, url, line;
  };
  std::string long_sentence(100, 'a');
  // A known licence is named wherever it appears and in any case; other text is cut to its first
  // sentence, or to 80 characters when none ends sooner. A blank licence gives way to the address.
  for (const Case& c : {Case{"Licensed under the sil OPEN font license, v1.1", "", "SIL Open Font License"},
                        Case{"Apache License, Version 2.0", "", "Apache License"},
                        Case{"Free to use. Do not sell!", "", "Free to use."},
                        Case{long_sentence, "", std::string(80, 'a')},
                        Case{"   ", "https://example.com/licence", "https://example.com/licence"},
                        Case{"", "", ""}}) {
    FontFacts facts{{"family", "X"}};
    if (!c.licence.empty()) facts["licence"] = c.licence;
    if (!c.url.empty()) facts["licence_url"] = c.url;
    EXPECT_EQ(licence_line(facts), c.line) << c.licence;
  }
}

TEST(FontPlanTexts, RegistryValueNames) {
  // Regular in any case, like an empty style, adds nothing to the name. A .ttc counts as TrueType.
  EXPECT_EQ(font_value_name("/f/Inter.ttf", "Inter", "Regular"), "Inter (TrueType)");
  EXPECT_EQ(font_value_name("/f/Inter.OTF", "Inter", "REGULAR"), "Inter (OpenType)");
  EXPECT_EQ(font_value_name("/f/Inter.ttf", "Inter", ""), "Inter (TrueType)");
  EXPECT_EQ(font_value_name("/f/Inter-BI.ttc", "Inter", "Bold Italic"), "Inter Bold Italic (TrueType)");
}

TEST(SignoffDocuments, SizeTexts) {
  using programs::size_text;
  EXPECT_EQ(size_text(0), "0 MB");
  // A single byte already shows as 1 MB, so only an empty size reads 0 MB.
  EXPECT_EQ(size_text(1), "1 MB");
  EXPECT_EQ(size_text(999'999'999), "1000 MB");
  EXPECT_EQ(size_text(1'500'000'000), "1.5 GB");
}

TEST(SignoffDocuments, ProgramDrawingOrdersKeysAndFallsBackToTheProgramForTheSite) {
  programs::ProgramFacts facts;
  facts.program = "Note\"pad\\+\n+";
  facts.form = "installed program";
  facts.where = "C:\\Program Files\\Notepad++";
  // Keys stand in alphabetical order, also inside press, and the quote, backslash and line break
  // are escaped. In the second drawing empty facts drop out, but site stays as an empty string.
  EXPECT_EQ(programs::draw_program_signoff("removes", "Remove x", facts),
            R"({"class":["removes"],"form":"installed program","press":{"kind":"program","label":"Remove x"},)"
            R"("program":"Note\"pad\\+\n+","site":"Note\"pad\\+\n+","where":"C:\\Program Files\\Notepad++"})");
  programs::ProgramFacts empty;
  EXPECT_EQ(programs::draw_program_signoff("other", "Install ", empty),
            R"({"class":["other"],"press":{"kind":"program","label":"Install "},"site":""})");
  Json held = programs::hold_program_act("other", empty, "0:abc");
  EXPECT_EQ(held["record"]["act"], "install");
  // The id keeps the first 40 of the 64 characters.
  EXPECT_EQ(programs::signoff_doc_id(std::string(64, 'f')), "0:" + std::string(40, 'f'));
}

}  // namespace
}  // namespace dovrik::computer::fonts
