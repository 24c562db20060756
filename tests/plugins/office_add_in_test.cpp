// The add-in manifest made and laid per installed Office app, and the status the set-up answers with.
#include <gtest/gtest.h>

#include <set>

#include "platform/host/file_writes.h"
#include "platform/registry.h"
#include "computer/set_up/hand_files.h"
#include "computer/set_up/office_add_in.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;

// The reason expected in Failed when the carried manifest lacks a piece that the laying has to
// change.
constexpr const char* kShape = "this copy of dovrik's add-in is not in the shape it lays";

// Reads the manifest from the source tree, so a change to the real file that the laying cannot
// handle shows up in these tests.
std::string carried_manifest() {
  return testing::read_file(fs::path(DOVRIK_SOURCE_DIR) / "src" / "computer" / "set_up" / "hands" / "office" / "manifest.xml");
}

class OfficeLaying : public ::testing::Test {
 protected:
  // Builds the places for a machine on which just the given program names are installed. The
  // result holds a pointer to this fixture through register_manifest, so it must not outlive the
  // test.
  OfficePlaces places(std::set<std::string> installed) {
    OfficePlaces p;
    p.folder = home.path() / "hands" / "office";
    p.writes = std::make_shared<platform::host::HostFileWrites>();
    p.installed = [installed](std::string_view program) { return installed.contains(std::string(program)); };
    // Records each registration in order instead of making it. The empty error code reports
    // success.
    p.register_manifest = [this](std::string_view id, const fs::path& path) {
      registered.emplace_back(std::string(id), path);
      return std::error_code();
    };
    return p;
  }
  std::string laid(const std::string& app) const {
    return testing::read_file(home.path() / "hands" / "office" / ("dovrik-" + app + ".xml"));
  }

  testing::TempHome home;
  std::vector<std::pair<std::string, fs::path>> registered;
};

TEST_F(OfficeLaying, EachInstalledAppGetsItsOwnManifestAndItsOwnPairing) {
  // WINWORD.EXE is left out, so Word is Missing. The outcomes keep the fixed order Word, Excel,
  // PowerPoint whatever is installed, which is why the checks below can go by index.
  auto outcomes = lay_office_manifests(places({"EXCEL.EXE", "POWERPNT.EXE"}), carried_manifest(), {{"Excel", "e.f"}});
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].first, "Word");
  EXPECT_TRUE(std::holds_alternative<Missing>(outcomes[0].second));
  EXPECT_TRUE(std::holds_alternative<Laid>(outcomes[1].second));
  EXPECT_TRUE(std::holds_alternative<Laid>(outcomes[2].second));
  // The closing quote is part of the searched text, so this also shows that the pairing ends the
  // attribute with nothing left behind it.
  EXPECT_NE(laid("excel").find(std::string(kTaskPaneAddress) + "#pair=e.f\""), std::string::npos);
  // No pairing was handed in for PowerPoint, so its manifest is laid without one and must not
  // borrow Excel's.
  EXPECT_EQ(laid("powerpoint").find("#pair="), std::string::npos);
  EXPECT_NE(laid("powerpoint").find("<Host xsi:type=\"Presentation\">"), std::string::npos);
  EXPECT_EQ(laid("powerpoint").find("<Host xsi:type=\"Workbook\">"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / "hands" / "office" / "dovrik-word.xml"));
  ASSERT_EQ(registered.size(), 2u);
  // Excel is the first registered, since Word was skipped, and it is registered under its own id
  // with the path of the file laid for it.
  EXPECT_EQ(registered[0], std::pair(std::string(kOfficeHosts[1].add_in_id), home.path() / "hands" / "office" /
                                                                                 "dovrik-excel.xml"));
  // Three different ids, each the same at every laying.
  EXPECT_NE(kOfficeHosts[0].add_in_id, kOfficeHosts[1].add_in_id);
  EXPECT_NE(kOfficeHosts[1].add_in_id, kOfficeHosts[2].add_in_id);
  EXPECT_NE(kOfficeHosts[0].add_in_id, kOfficeHosts[2].add_in_id);

  // Word is named as paired here but was not laid, so "paired" leaves it out. PowerPoint was laid
  // but is not named, so it stands under "laid" alone.
  EXPECT_EQ(base::to_compact(office_set_up_status(outcomes, {"Word", "Excel"})),
            R"({"supported":true,"laid":["Excel","PowerPoint"],"paired":["Excel"],"missing":["Word"],)"
            R"("refused":[],"failed":[]})");
}

TEST_F(OfficeLaying, AManifestNotInShapeFailsEveryInstalledAppAndWritesNothing) {
  std::string manifest = carried_manifest();
  // Two ways to be out of shape: one text lacks the Workbook host element, the other has no "<Id>"
  // tag. The dereference relies on the carried manifest holding that element, since
  // cut_element_lines gives an empty optional otherwise.
  std::string only_document = *cut_element_lines(manifest, "<Host Name=\"Workbook\"/>", "/>");
  std::string no_id = manifest;
  no_id.replace(no_id.find("<Id>"), 4, "<Ident>");
  for (const std::string& text : {only_document, no_id}) {
    auto outcomes = lay_office_manifests(places({"WINWORD.EXE", "EXCEL.EXE"}), text, {});
    // Word needs no Workbook element, yet it fails along with Excel: the shape is judged for the
    // manifest as a whole. PowerPoint is not installed and stays Missing instead of Failed.
    for (int i : {0, 1}) {
      ASSERT_TRUE(std::holds_alternative<Failed>(outcomes[i].second));
      EXPECT_EQ(std::get<Failed>(outcomes[i].second).why, kShape);
    }
    EXPECT_TRUE(std::holds_alternative<Missing>(outcomes[2].second));
  }
  // Not even the folder was made, so the shape has to be settled before the first write.
  EXPECT_FALSE(fs::exists(home.path() / "hands"));
  EXPECT_TRUE(registered.empty());
}

TEST_F(OfficeLaying, AnAppWhoseFileCannotBeWrittenFailsWithTheSystemsWordsAndTheOthersGoOn) {
  // A folder that is not empty stands where Word's file should go, so the file cannot be put in
  // its place. The system's own message becomes the reason.
  fs::create_directories(home.path() / "hands" / "office" / "dovrik-word.xml" / "in the way");
  auto outcomes = lay_office_manifests(places({"WINWORD.EXE", "EXCEL.EXE"}), carried_manifest(), {});
  ASSERT_TRUE(std::holds_alternative<Failed>(outcomes[0].second));
  EXPECT_EQ(std::get<Failed>(outcomes[0].second).why, "Is a directory");
  // Word comes before Excel, so this shows that one app's failure does not end the run.
  EXPECT_TRUE(std::holds_alternative<Laid>(outcomes[1].second));
  EXPECT_EQ(base::to_compact(office_set_up_status(outcomes, {})["failed"]),
            R"([{"app":"Word","why":"Is a directory"}])");
}

TEST_F(OfficeLaying, LaidHostsAreThoseWhoseValueNamesAFileThatIsThere) {
  auto& registry = *home.platform.registry;
  EXPECT_TRUE(office_hosts_laid(&registry).empty());
  fs::path word = home.write("w.xml", "x");
  // PowerPoint is set before Word, yet the answer below lists Word first: the order comes from
  // kOfficeHosts, not from the registry.
  ASSERT_FALSE(registry.set_text(kOfficeDeveloperKey, kOfficeHosts[2].add_in_id, word.string()));
  ASSERT_FALSE(registry.set_text(kOfficeDeveloperKey, kOfficeHosts[0].add_in_id, word.string()));
  // A value whose file is gone does not count as laid, and neither does the next one, whose name
  // is no id in kOfficeHosts.
  ASSERT_FALSE(registry.set_text(kOfficeDeveloperKey, kOfficeHosts[1].add_in_id, (home.path() / "gone").string()));
  ASSERT_FALSE(registry.set_text(kOfficeDeveloperKey, "another add-in", word.string()));
  EXPECT_EQ(office_hosts_laid(&registry), (std::vector<std::string>{"Word", "PowerPoint"}));
  // Without a registry the answer is an empty list, not a failure.
  EXPECT_TRUE(office_hosts_laid(nullptr).empty());
}

}  // namespace
}  // namespace dovrik::plugins
