#include "computer/files/sibling_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/json.h"
#include "computer/computer.h"
#include "computer/computer_files.h"
#include "computer/files/sibling_file.h"
#include "support/folder_snapshot.h"
#include "support/temp_home.h"

namespace dovrik::computer::files {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;

class SiblingRecordsTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::OpenFolder> docs() {
    auto folder = home.platform.writes->open_folder(fs::canonical(home.path() / "Docs"));
    EXPECT_TRUE(folder.has_value());
    return folder ? std::move(*folder) : nullptr;
  }

  // The siblings the one record in `records` names, a line each; "{}" alone names none.
  static std::vector<std::string> named_in(const fs::path& records) {
    auto kept = folder_snapshot(records);
    EXPECT_EQ(kept.size(), 1u);
    std::vector<std::string> names;
    if (kept.empty()) return names;
    std::istringstream lines(kept.begin()->second);
    for (std::string line; std::getline(lines, line);) {
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      auto record = base::parse_json_strict(line);
      EXPECT_TRUE(record.has_value()) << line;
      if (record && *record != base::Json::object()) names.push_back((*record)["name"].get<std::string>());
    }
    return names;
  }

  testing::TempHome home;
  base::FakeClock clock;
};

TEST_F(SiblingRecordsTest, AWriteIsRecordedOnlyWhileItsSiblingIsThere) {
  home.write("Docs/plan.md", "old");
  auto computer = open_computer(home.platform, clock);
  auto folder = docs();
  {
    SiblingRecords records = sibling_records(*computer);
    SiblingWrite write(*folder, "plan.md", &records);
    auto file = write.create();
    ASSERT_TRUE(file.has_value());
    auto kept = folder_snapshot(records.folder());
    ASSERT_EQ(kept.size(), 1u);
    auto record = base::parse_json_strict(kept.begin()->second);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["folder"], fs::canonical(home.path() / "Docs").string());
    EXPECT_EQ((*record)["name"], ".plan.md.dovrik");
    ASSERT_FALSE((*file)->write("new"));
    ASSERT_FALSE(write.replace_target());
  }
  EXPECT_EQ(home.read("Docs/plan.md"), "new");
  EXPECT_TRUE(fs::is_empty(sibling_records(*computer).folder()));
}

TEST_F(SiblingRecordsTest, TheSiblingsOfASetShareOneRecordThatNamesNoneOnceTheyAreGone) {
  fs::create_directories(home.path() / "Docs");
  auto computer = open_computer(home.platform, clock);
  auto folder = docs();
  {
    SiblingRecords records = sibling_records(*computer);
    // The longer name first: the shorter record written over it must still read whole.
    for (std::string name : {"a much longer name than the next.txt", "b.txt"}) {
      {
        SiblingWrite write(*folder, name, &records);
        ASSERT_TRUE(write.create().has_value());
        EXPECT_EQ(named_in(records.folder()), std::vector<std::string>{"." + name + ".dovrik"});
        {
          // A second sibling while the first is filled is named in the same record.
          SiblingWrite other(*folder, "other.txt", &records);
          ASSERT_TRUE(other.create().has_value());
          EXPECT_EQ(named_in(records.folder()),
                    (std::vector<std::string>{"." + name + ".dovrik", ".other.txt.dovrik"}));
        }
        ASSERT_FALSE(write.place_as_new());
      }
      // Between sets the record names none, so a crash then takes nothing away.
      EXPECT_EQ(named_in(records.folder()), std::vector<std::string>{});
      EXPECT_EQ(base::parse_json_strict(folder_snapshot(records.folder()).begin()->second), base::Json::object());
    }
  }
  EXPECT_TRUE(fs::is_empty(sibling_records(*computer).folder()));
  EXPECT_EQ(folder_snapshot(home.path() / "Docs").size(), 2u);
}

TEST_F(SiblingRecordsTest, ASiblingACrashLeftIsRemovedAtTheNextStartAndNothingElse) {
  home.write("Docs/.big.bin.dovrik", std::string(4096, 'h'));  // left by a run that was killed midway
  home.write("Docs/.big.bin.1.dovrik", "h");                     // and the next of its set
  home.write("Docs/.notes.txt.dovrik", "the member's own");     // never made by the program
  home.write("Docs/Sub/.big.bin.dovrik", "the member's too");    // the same name, in another folder
  auto killed = open_computer(home.platform, clock);
  auto folder = docs();
  // Held through the next start, as a run killed with it never lets its record go.
  SiblingRecords records = sibling_records(*killed);
  ASSERT_TRUE(records.note(*folder, ".big.bin.dovrik"));
  ASSERT_TRUE(records.note(*folder, ".big.bin.1.dovrik"));
  auto computer = open_computer(home.platform, clock);
  EXPECT_EQ(folder_snapshot(home.path() / "Docs"),
            (std::map<std::string, std::string>{{".notes.txt.dovrik", "the member's own"},
                                                {"Sub", "folder"},
                                                {"Sub/.big.bin.dovrik", "the member's too"}}));
  EXPECT_TRUE(fs::is_empty(sibling_records(*computer).folder()));
}

// Earlier builds filled a folder copy in place and recorded the tree; what a crash of theirs left goes too.
TEST_F(SiblingRecordsTest, TheSiblingsBeneathATreeAnEarlierBuildRecordedAreRemovedAtTheNextStartAndNothingElse) {
  home.write("Docs/Copy/a.txt", "put in place");
  home.write("Docs/Copy/.b.txt.dovrik", "half");
  home.write("Docs/Copy/Sub/.c.txt.1.dovrik", "half");
  home.write("Docs/Copy/Sub/.env", "not a sibling's name");
  home.write("Docs/.d.txt.dovrik", "the member's own, beside the folder");
  home.write("Elsewhere/.e.txt.dovrik", "behind a link");
  fs::create_directory_symlink(home.path() / "Elsewhere", home.path() / "Docs/Copy/link");
  fs::path records;
  {
    auto killed = open_computer(home.platform, clock);
    records = sibling_records(*killed).folder();
  }
  base::Json record = base::Json::object();
  record["folder"] = fs::canonical(home.path() / "Docs").string();
  record["tree"] = "Copy";
  fs::create_directories(records);
  std::ofstream(records / "earlier.json") << record.dump() << "\n";
  auto computer = open_computer(home.platform, clock);
  EXPECT_EQ(home.read("Docs/Copy/a.txt"), "put in place");
  EXPECT_FALSE(fs::exists(home.path() / "Docs/Copy/.b.txt.dovrik"));
  EXPECT_FALSE(fs::exists(home.path() / "Docs/Copy/Sub/.c.txt.1.dovrik"));
  EXPECT_EQ(home.read("Docs/Copy/Sub/.env"), "not a sibling's name");
  EXPECT_EQ(home.read("Docs/.d.txt.dovrik"), "the member's own, beside the folder");
  EXPECT_EQ(home.read("Elsewhere/.e.txt.dovrik"), "behind a link");
  EXPECT_TRUE(fs::is_empty(records));
}

TEST_F(SiblingRecordsTest, ANewFolderACrashLeftHalfFilledIsRemovedWholeAtTheNextStartAndNothingElse) {
  home.write("Docs/.Copy.dovrik/a.txt", "whole");
  home.write("Docs/.Copy.dovrik/Sub/b.txt", "half");
  home.write("Docs/.Other.dovrik/c.txt", "the member's own, beside the folder");
  home.write("Elsewhere/d.txt", "behind a link");
  fs::create_directory_symlink(home.path() / "Elsewhere", home.path() / "Docs/.Copy.dovrik/link");
  // A folder that took its name before the crash came is the member's copy, and its record names nothing there.
  home.write("Docs/Done/e.txt", "put in place");
  auto killed = open_computer(home.platform, clock);
  auto folder = docs();
  SiblingRecords records = sibling_records(*killed);
  ASSERT_TRUE(records.note_new_folder(*folder, ".Copy.dovrik"));
  ASSERT_TRUE(records.note_new_folder(*folder, ".Done.dovrik"));
  ASSERT_TRUE(records.note_new_folder(*folder, "Done"));  // not a hidden folder's name
  auto computer = open_computer(home.platform, clock);
  EXPECT_EQ(folder_snapshot(home.path() / "Docs"),
            (std::map<std::string, std::string>{{".Other.dovrik", "folder"},
                                                {".Other.dovrik/c.txt", "the member's own, beside the folder"},
                                                {"Done", "folder"},
                                                {"Done/e.txt", "put in place"}}));
  EXPECT_EQ(home.read("Elsewhere/d.txt"), "behind a link");
  EXPECT_TRUE(fs::is_empty(sibling_records(*computer).folder()));
}

TEST_F(SiblingRecordsTest, ASiblingNumberedPastTheMembersFileIsFoundAtTheNextStart) {
  home.write("Docs/plan.md", "old");
  home.write("Docs/.plan.md.dovrik", "the member's own");
  auto killed = open_computer(home.platform, clock);
  auto folder = docs();
  SiblingRecords records = sibling_records(*killed);
  // Held through the next start, as a write killed midway never puts its sibling in place nor takes it away.
  SiblingWrite write(*folder, "plan.md", &records);
  auto file = write.create();
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE((*file)->write("half"));
  EXPECT_EQ(home.read("Docs/.plan.md.1.dovrik"), "half");
  auto computer = open_computer(home.platform, clock);
  EXPECT_EQ(folder_snapshot(home.path() / "Docs"),
            (std::map<std::string, std::string>{{".plan.md.dovrik", "the member's own"}, {"plan.md", "old"}}));
}

TEST_F(SiblingRecordsTest, ARecordThatDoesNotReadOrNamesAnotherShapeTouchesNothing) {
  home.write("Docs/plan.md", "kept");
  home.write("Docs/.plan.md.dovrik", "kept too");
  auto computer = open_computer(home.platform, clock);
  fs::path records = sibling_records(*computer).folder();
  auto folder = docs();
  SiblingRecords held = sibling_records(*computer);
  ASSERT_TRUE(held.note(*folder, "plan.md"));  // not a sibling's name
  home.write(fs::relative(records / "broken.json", home.path()).string(), "{\"folder\":");
  home.write(fs::relative(records / ".x.json.dovrik", home.path()).string(), "half");

  computer = open_computer(home.platform, clock);
  EXPECT_EQ(home.read("Docs/plan.md"), "kept");
  EXPECT_EQ(home.read("Docs/.plan.md.dovrik"), "kept too");
  EXPECT_TRUE(fs::is_empty(records));
}

}  // namespace
}  // namespace dovrik::computer::files
