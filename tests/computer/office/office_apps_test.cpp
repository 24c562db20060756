/*
 * Checks which app row a file extension gets and which calls the office engine takes on. The table
 * lookup is tried alone first, then through a fake automation whose driven apps come before the
 * table's row. The last test passes whole acts to the two engine predicates, whose answers depend
 * on the path's extension and on arguments such as part and set.
 */
#include "computer/office/office_apps.h"

#include <gtest/gtest.h>

#include "computer/member_files/rows.h"
#include "support/fake_office_apps.h"

namespace dovrik::computer::office {
namespace {

TEST(OfficeApps, EachKindHasItsRowAndOnlyInLowerCase) {
  struct Case {
    const char* kind;
    const char* app;  // none: nullptr
    bool office;
  } cases[] = {
      {"docx", "Microsoft Word", true}, {"xlsx", "Microsoft Excel", true}, {"pptx", "Microsoft PowerPoint", true},
      {"pages", "Pages", true},         {"numbers", "Numbers", true},      {"key", "Keynote", true},
      {"DOCX", nullptr, false},         {"pdf", nullptr, false},           {"hwp", nullptr, false},
      {"doc", nullptr, false},          {"", nullptr, false},
  };
  for (const auto& c : cases) {
    const OfficeApp* row = office_app_for_extension(c.kind);
    // An absent row and an expected nullptr both become nullopt, so they compare equal without a
    // null pointer being turned into text.
    EXPECT_EQ(row != nullptr ? std::optional<std::string_view>(row->app) : std::nullopt,
              c.app != nullptr ? std::optional<std::string_view>(c.app) : std::nullopt)
        << c.kind;
    EXPECT_EQ(is_office_extension(c.kind), c.office) << c.kind;
  }
}

TEST(OfficeApps, TheRowHereIsTheOneOfTheAppTheAutomationDrives) {
  testing::FakeOfficeApps office;
  // Only Writer and Impress are driven, so xlsx and pages fall back to the table's row: Microsoft
  // Excel and Pages.
  office.driven = {"LibreOffice Writer", "LibreOffice Impress"};
  struct Case {
    const char* kind;
    const char* here;
  } cases[] = {{"docx", "LibreOffice Writer"}, {"pptx", "LibreOffice Impress"}, {"xlsx", "Microsoft Excel"},
               {"pages", "Pages"}};
  for (const auto& c : cases) {
    ASSERT_NE(office_app_here(&office, c.kind), nullptr) << c.kind;
    EXPECT_EQ(office_app_here(&office, c.kind)->app, c.here) << c.kind;
  }
  EXPECT_EQ(office_app_here(nullptr, "docx")->app, "Microsoft Word");
  EXPECT_EQ(office_app_here(&office, "pdf"), nullptr);
}

TEST(OfficeRoad, TakesReadsOfDocumentsAndEditsOfOfficeFilesWithoutSet) {
  // The upper-case extension and trailing space of "~/a.PDF " still give a read. Asking for the
  // part " history " takes the PDF out of the reads, and set takes the docx out of the edits while
  // its read stays.
  struct Case {
    base::Json arguments;
    bool reads;
    bool edits;
  } cases[] = {
      {{{"path", "~/a.PDF "}}, true, false},
      {{{"path", "~/a.pdf"}, {"part", " history "}}, false, false},
      {{{"path", "~/a.hwp"}}, true, false},
      {{{"path", "~/a.docx"}}, true, true},
      {{{"path", "~/a.docx"}, {"set", {{"title", "x"}}}}, true, false},
      {{{"path", "~/a.pdf"}}, true, false},
      {{{"path", "~/a.hwpx"}}, true, false},
  };
  for (const auto& c : cases) {
    road::Act act = base::Json{{"arguments", c.arguments}};
    EXPECT_EQ(member_files::office_engine_reads(act), c.reads) << c.arguments;
    EXPECT_EQ(member_files::office_engine_edits(act), c.edits) << c.arguments;
  }
}

}  // namespace
}  // namespace dovrik::computer::office
