/*
 * Checks that an office edit is written back only while its path still leads to the place the
 * document was read from. The order is fixed: read_text_file records the document,
 * prepare_office_act ties the act to it, and apply_office_answer lands the engine's answer. The
 * test swaps a folder for a link between the last two steps, then puts it back and applies the
 * same prepared act again.
 */
#include "computer/member_files/office_road.h"

#include <gtest/gtest.h>

#include "computer/member_files/file_acts_fixture.h"
#include "computer/member_files/read_file.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// Builds an answer as the engine frames it: a four-byte header length, the JSON header, then the
// new document's bytes.
std::string office_answer(const std::string& bytes) {
  std::string header = R"({"applied":["Replaced the title."]})";
  std::string body(4, '\0');
  // Most significant byte first: the shifts run 24, 16, 8, 0. This header is 35 characters long,
  // so the prefix is 0, 0, 0, 35.
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((header.size() >> (8 * (3 - i))) & 0xFF);
  return body + header + bytes;
}

class OfficeEdit : public FileActsTest {
 protected:
  // prepare_office_act takes no folder list, so the grant has to sit in this computer's own
  // settings.
  OfficeEdit() {
    Config config;
    config.enabled = true;
    config.folders = folders;
    on = std::make_unique<Computer>(home.settings_file(), config, home.platform, clock);
  }

  std::expected<PreparedOfficeAct, Refusal> prepare_edit(const std::string& path) {
    road::Act act;
    act.arguments = Json{{"path", path}};
    return prepare_office_act(*on, act, true);
  }

  std::unique_ptr<Computer> on;
};

TEST_F(OfficeEdit, AnEditLandsOnlyWhereItWasReadFromInsideTheGrant) {
  home.write("Docs/Proj/report.docx", "old docx");
  home.write("Private/report.docx", "old docx");  // the member's own copy, outside the grant
  ASSERT_TRUE(read_text_file(*on, folders, "~/Docs/Proj/report.docx").has_value());

  auto prepared = prepare_edit("~/Docs/Proj/report.docx");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // While the engine works, the folder becomes a link that leads out of the grant.
  fs::rename(at("Docs/Proj"), at("Docs/Moved"));
  fs::create_directory_symlink(at("Private"), at("Docs/Proj"));

  // The path now resolves to Private/report.docx, which holds the same "old docx". Comparing
  // content alone would let the edit through; the changed location has to stop it.
  auto applied = apply_office_answer(*on, *prepared, office_answer("new docx"));
  EXPECT_FALSE(applied.has_value());
  EXPECT_EQ(read("Private/report.docx"), "old docx");
  EXPECT_EQ(read("Docs/Moved/report.docx"), "old docx");

  // Where nothing moved, the edit lands.
  fs::remove(at("Docs/Proj"));
  fs::rename(at("Docs/Moved"), at("Docs/Proj"));
  // The refused attempt did not use up the prepared act, so it can be applied once the path leads
  // home again.
  applied = apply_office_answer(*on, *prepared, office_answer("new docx"));
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ((*applied)["receipt"], "Changed report.docx on their computer. Replaced the title.");
  EXPECT_EQ(read("Docs/Proj/report.docx"), "new docx");
  EXPECT_EQ(read("Private/report.docx"), "old docx");
}

}  // namespace
}  // namespace dovrik::computer::member_files
