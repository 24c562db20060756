/*
 * Exercises the round trip of a share's workspace list through workspaces.json. Some tests let
 * write_workspaces_file build the file from a JSON list, others plant its text with
 * list_workspaces, and both then ask the readers, which are given only the folder. The share and
 * the clock come from the fixture: a write marks the list as confirmed on the share, and
 * workspaces_current() weighs that against the clock and the file on disk.
 */
#include "computer/share/workspaces_file.h"

#include <gtest/gtest.h>

#include "share_fixture.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;
using base::Json;

class WorkspacesFile : public ShareTest {
 protected:
  std::string written() const { return testing::read_file(folder() / "workspaces.json"); }
};

TEST_F(WorkspacesFile, KeepsOnlyIdAndNameOfEachWholeEntry) {
  // Of the five entries only w1 and w5 survive: w2 has no name, 3 is not a text id and "w4" is not
  // an object. The role is dropped, and id comes before name whatever the order sent.
  write_workspaces_file(*home.platform.writes, *share,
                        Json::parse(R"([{"name":"Team","id":"w1","role":"editor"},{"id":"w2"},
                                       {"id":3,"name":"x"},"w4",{"id":"w5","name":"Home"}])"));
  EXPECT_EQ(written(), R"({"workspaces":[{"id":"w1","name":"Team"},{"id":"w5","name":"Home"}]})");
  EXPECT_EQ(read_workspaces_file(folder(), "w1"), "Team");
  EXPECT_EQ(read_workspaces_file(folder(), "w2"), "w2") << "an entry without a name was left out";
  EXPECT_EQ(first_workspace_id(folder()), "w1");
}

TEST_F(WorkspacesFile, TheSameListLeavesTheFileAloneButCountsAsConfirmed) {
  Json list = Json::parse(R"([{"id":"w1","name":"Team"}])");
  EXPECT_FALSE(share->workspaces_current());
  write_workspaces_file(*home.platform.writes, *share, list);
  EXPECT_TRUE(share->workspaces_current());
  fs::path file = folder() / "workspaces.json";
  // Setting the file's time back an hour makes a rewrite visible, since writing it again would
  // move the time to now.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, old);

  // A confirmation still holds at exactly 600 seconds and has lapsed at 601.
  clock.advance(std::chrono::seconds(600));
  EXPECT_TRUE(share->workspaces_current());
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(share->workspaces_current());
  write_workspaces_file(*home.platform.writes, *share, list);
  EXPECT_EQ(fs::last_write_time(file), old);
  EXPECT_TRUE(share->workspaces_current());
  // A file that went away is no longer current, however recent the confirmation.
  fs::remove(file);
  EXPECT_FALSE(share->workspaces_current());
}

TEST_F(WorkspacesFile, ANameIsLookedUpByExactIdElseTheIdStands) {
  struct Case {
    std::string file, id, name;
  };
  // The first entry with the id decides: a later duplicate neither replaces "Team" nor stands in
  // for a name that is the number 5.
  for (const Case& c : std::vector<Case>{
           {R"({"workspaces":[{"id":"w1","name":"Team"},{"id":"w1","name":"Later"}]})", "w1", "Team"},
           {R"({"workspaces":[{"id":"w1","name":"Team"}]})", "W1", "W1"},
           {R"({"workspaces":[{"id":"w1","name":5},{"id":"w1","name":"Later"}]})", "w1", "w1"},
           {R"({"workspaces":{}})", "w1", "w1"},
           {"not json", "w1", "w1"},
       }) {
    list_workspaces(c.file);
    EXPECT_EQ(read_workspaces_file(folder(), c.id), c.name) << c.file;
  }
  fs::remove(folder() / "workspaces.json");
  EXPECT_EQ(read_workspaces_file(folder(), "w1"), "w1");
  EXPECT_EQ(first_workspace_id(folder()), "");
  list_workspaces(R"({"workspaces":[]})");
  EXPECT_EQ(first_workspace_id(folder()), "");
  list_workspaces(R"({"workspaces":[{"id":1},{"id":"w2"}]})");
  EXPECT_EQ(first_workspace_id(folder()), "") << "only the first entry is where files go";
}

}  // namespace
}  // namespace dovrik::computer::share
