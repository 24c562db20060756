// ComputerFind through the real poll loop, asking a real Tracker file miner that indexed a home of the test's own;
// and without the miner, the walk answering as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "computer/executor/loop_fixture.h"
#include "platform/host/search_index.h"
#include "support/facility.h"
#include "support/session_bus.h"
#include "support/tracker_session.h"

namespace dovrik::computer::member_files {
namespace {

using base::Json;
namespace fs = std::filesystem;
using Items = std::set<std::pair<std::string, std::string>>;

Items items_of(const Json& answer) {
  Items items;
  for (const Json& item : answer["items"]) items.insert({item["name"].get<std::string>(), item["matched"].get<std::string>()});
  return items;
}

bool holds(const std::vector<fs::path>& rows, const fs::path& path) {
  return std::find(rows.begin(), rows.end(), path) != rows.end();
}

class FindThroughTracker : public executor::LoopTest {
 protected:
  void SetUp() override {
    docs = tracker.write("Docs/notes.txt", "the quarterly budget of the marmalade project").parent_path();
    tracker.write("Docs/marmalade-list.txt", "plain");
    tracker.write("Docs/a b%/spaced.txt", "marmalade spaced apart");
    // Outside the granted folder: one beside it whose name begins with the folder's, one elsewhere in the home,
    // and a link inside the granted folder that leads out to it.
    tracker.write("Docs2/other.txt", "marmalade two");
    fs::path secret = tracker.write("Private/secret.txt", "secret marmalade");
    fs::create_symlink(secret, docs / "marmalade-link.txt");
    std::string why_not = tracker.start();
    if (!why_not.empty()) SKIP_OR_FAIL_UNDER_CI(why_not);
    index = std::make_shared<platform::host::TrackerSearchIndex>(tracker.bus_address());
    ASSERT_TRUE(testing::TrackerSession::await([&] {
      auto words = index->rows({docs, "marmalade", false}, 100, std::chrono::seconds(5));
      return holds(words, docs / "notes.txt") && holds(words, docs / "a b%" / "spaced.txt") &&
             holds(words, docs / "marmalade-list.txt");
    })) << "the miner did not index the test's files in time";

    home.platform.search_index = index;
    computer = open_computer(home.platform, clock);
    add_folder(*computer, docs.string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  testing::TrackerSession tracker;
  fs::path docs;
  std::shared_ptr<platform::host::TrackerSearchIndex> index;
};

TEST_F(FindThroughTracker, AWordInsideAFileFindsItAndNothingOutsideTheGrantShows) {
  const std::string where = computer->display_path(docs.string());
  Json by_words = perform("ComputerFind", {{"query", " quarterly budget "}});
  ASSERT_EQ(by_words["success"], true) << by_words;
  EXPECT_EQ(items_of(by_words), (Items{{"notes.txt", "words"}}));
  EXPECT_EQ(by_words["items"][0]["path"], computer->display_path((docs / "notes.txt").string()));
  EXPECT_EQ(by_words["receipt"], "Found 1 for \"quarterly budget\" under " + where + ", by the computer's own index.");

  // The link inside the grant that the index lists by its name leads outside it, and is dropped.
  Json both = perform("ComputerFind", {{"query", "Marmalade"}});
  EXPECT_EQ(items_of(both),
            (Items{{"marmalade-list.txt", "name"}, {"notes.txt", "words"}, {"spaced.txt", "words"}}));
  EXPECT_EQ(both["receipt"], "Found 3 for \"Marmalade\" under " + where + ", by the computer's own index.");

  Json by_name = perform("ComputerFind", {{"query", "marmalade"}, {"by", "name"}});
  EXPECT_EQ(items_of(by_name), (Items{{"marmalade-list.txt", "name"}}));
  EXPECT_EQ(by_name["receipt"], "Found 1 for \"marmalade\" under " + where + ", by the computer's own index.");
}

TEST_F(FindThroughTracker, AMinerThatStopsAnsweringIsLeftWithinTheLimit) {
  // Only the granted folder's own items, with a path that needs decoding.
  auto rows = index->rows({docs, "spaced apart", false}, 100, std::chrono::seconds(5));
  EXPECT_EQ(rows, (std::vector<fs::path>{docs / "a b%" / "spaced.txt"}));

  tracker.hold_miner(true);
  auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(index->rows({docs, "marmalade", false}, 100, std::chrono::milliseconds(300)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  tracker.hold_miner(false);
  EXPECT_TRUE(holds(index->rows({docs, "marmalade", true}, 100, std::chrono::seconds(5)), docs / "marmalade-list.txt"));
}

// No miner on the bus, or no bus at all: the walk answers, and nothing is said of the index.
class FindWithoutTracker : public executor::LoopTest {
 protected:
  void answer_by_walk(std::optional<std::string> bus) {
    home.write("Docs/notes.txt", "the quarterly budget");
    home.platform.search_index = std::make_shared<platform::host::TrackerSearchIndex>(std::move(bus));
    computer = open_computer(home.platform, clock);
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
    Json found = perform("ComputerFind", {{"path", "~/Docs"}, {"query", "budget"}});
    EXPECT_EQ(items_of(found), (Items{{"notes.txt", "words"}}));
    EXPECT_EQ(found["receipt"], "Found 1 for \"budget\" under ~/Docs, by looking through 1 files.");
  }
};

TEST_F(FindWithoutTracker, ABusWithoutTheMinerLeavesItToTheWalk) {
  testing::SessionBus bus;
  if (bus.address().empty()) SKIP_OR_FAIL_UNDER_CI("no dbus-daemon on this machine");
  answer_by_walk(bus.address());
}

TEST_F(FindWithoutTracker, NoBusLeavesItToTheWalk) {
  answer_by_walk("unix:path=" + (home.path() / "no-bus").string());
}

}  // namespace
}  // namespace dovrik::computer::member_files
