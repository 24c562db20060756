#include "computer/files/sibling_records.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "computer/computer.h"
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

  testing::TempHome home;
  base::FakeClock clock;
};

TEST_F(SiblingRecordsTest, AWriteIsRecordedOnlyWhileItsSiblingIsThere) {
  home.write("Docs/plan.md", "old");
  auto computer = open_computer(home.platform, clock);
  auto folder = docs();
  {
    SiblingWrite write(*folder, "plan.md", &computer->unfinished());
    auto file = write.create();
    ASSERT_TRUE(file.has_value());
    auto records = folder_snapshot(computer->unfinished().folder());
    ASSERT_EQ(records.size(), 1u);
    auto record = base::parse_json_strict(records.begin()->second);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["folder"], fs::canonical(home.path() / "Docs").string());
    EXPECT_EQ((*record)["name"], ".plan.md.dovrik");
    ASSERT_FALSE((*file)->write("new"));
    ASSERT_FALSE(write.replace_target());
  }
  EXPECT_EQ(home.read("Docs/plan.md"), "new");
  EXPECT_TRUE(fs::is_empty(computer->unfinished().folder()));
}

TEST_F(SiblingRecordsTest, ASiblingACrashLeftIsRemovedAtTheNextStartAndNothingElse) {
  home.write("Docs/.big.bin.dovrik", std::string(4096, 'h'));  // left by a run that was killed midway
  home.write("Docs/.notes.txt.dovrik", "the member's own");     // never made by the program
  home.write("Docs/.swapped.bin.dovrik", "made by the program");
  {
    auto computer = open_computer(home.platform, clock);
    auto folder = docs();
    ASSERT_TRUE(computer->unfinished().note(*folder, ".big.bin.dovrik"));
    ASSERT_TRUE(computer->unfinished().note(*folder, ".swapped.bin.dovrik"));
  }
  // Since then another item took the recorded name: it is not what the program made.
  home.write("Docs/new", "the member's now");
  fs::rename(home.path() / "Docs/new", home.path() / "Docs/.swapped.bin.dovrik");

  auto computer = open_computer(home.platform, clock);
  EXPECT_EQ(folder_snapshot(home.path() / "Docs"),
            (std::map<std::string, std::string>{{".notes.txt.dovrik", "the member's own"},
                                                {".swapped.bin.dovrik", "the member's now"}}));
  EXPECT_TRUE(fs::is_empty(computer->unfinished().folder()));
}

TEST_F(SiblingRecordsTest, ARecordThatDoesNotReadOrNamesAnotherShapeTouchesNothing) {
  home.write("Docs/plan.md", "kept");
  home.write("Docs/.plan.md.dovrik", "kept too");
  auto computer = open_computer(home.platform, clock);
  fs::path records = computer->unfinished().folder();
  auto folder = docs();
  ASSERT_TRUE(computer->unfinished().note(*folder, "plan.md"));  // not a sibling's name
  home.write(fs::relative(records / "broken.json", home.path()).string(), "{\"folder\":");
  home.write(fs::relative(records / ".x.json.dovrik", home.path()).string(), "half");

  computer = open_computer(home.platform, clock);
  EXPECT_EQ(home.read("Docs/plan.md"), "kept");
  EXPECT_EQ(home.read("Docs/.plan.md.dovrik"), "kept too");
  EXPECT_TRUE(fs::is_empty(records));
}

}  // namespace
}  // namespace dovrik::computer::files
