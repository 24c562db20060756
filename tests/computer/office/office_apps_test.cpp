#include "computer/office/office_apps.h"

#include <gtest/gtest.h>

#include "computer/executor/branches.h"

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
    EXPECT_EQ(row != nullptr ? std::optional<std::string_view>(row->app) : std::nullopt,
              c.app != nullptr ? std::optional<std::string_view>(c.app) : std::nullopt)
        << c.kind;
    EXPECT_EQ(is_office_extension(c.kind), c.office) << c.kind;
  }
}

TEST(OfficeRoad, TakesReadsOfDocumentsAndEditsOfOfficeFilesWithoutSet) {
  struct Case {
    base::Json act;
    bool office;
  } cases[] = {
      {{{"name", "ComputerReadFile"}, {"arguments", {{"path", "~/a.PDF "}}}}, true},
      {{{"name", "ComputerReadFile"}, {"arguments", {{"path", "~/a.pdf"}, {"part", " history "}}}}, false},
      {{{"name", "ComputerReadFile"}, {"arguments", {{"path", "~/a.hwp"}}}}, true},
      {{{"name", "ComputerEditFile"}, {"arguments", {{"path", "~/a.docx"}}}}, true},
      {{{"name", "ComputerEditFile"}, {"arguments", {{"path", "~/a.docx"}, {"set", {{"title", "x"}}}}}}, false},
      {{{"name", "ComputerEditFile"}, {"arguments", {{"path", "~/a.pdf"}}}}, false},
      {{{"name", "ComputerEditFile"}, {"arguments", {{"path", "~/a.hwpx"}}}}, false},
      {{{"name", "ComputerWriteFile"}, {"arguments", {{"path", "~/a.docx"}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(executor::goes_to_office_engine(c.act), c.office) << c.act;
}

}  // namespace
}  // namespace dovrik::computer::office
