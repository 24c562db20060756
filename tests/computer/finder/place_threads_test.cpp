// The sync thread of a place on a fake clock: when its cycles run, what wakes it, what ends it, and the
// signal that a workspace's listing changed.
#include <gtest/gtest.h>

#include <thread>

#include "computer/finder/place_threads.h"
#include "computer/finder/places.h"
#include "finder_fixture.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

class PlaceThreads : public FinderTest {
 protected:
  PlaceThreads() {
    // Both callbacks take the mutex because the place's thread can call them while the test reads
    // the vectors.
    places->set_log([this](std::string_view name, std::string_view what) {
      std::lock_guard lock(mutex);
      logged.push_back(std::string(name) + ": " + std::string(what));
    });
    places->set_listing_signal([this](std::string_view workspace) {
      std::lock_guard lock(mutex);
      signals.emplace_back(workspace);
    });
    list("t1");
  }
  // Replaces the answer for later requests, so a test changes the tag between cycles by calling
  // this again.
  void list(const std::string& tag) {
    server.on("GET", "/api/executor/files", testing::reply(200, R"({"tag":")" + tag + R"(","items":[]})"));
  }
  std::shared_ptr<Place> show() {
    // The call takes the whole list of workspaces: a place appears for each new one, and a later
    // call without it stops the place.
    places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
    return places->find("w1");
  }
  // Real time, a moment at most: the thread runs as soon as the fake clock lets it.
  static bool reaches(const std::function<bool()>& done) {
    // 500 rounds of 10 ms give at most about five seconds, with one last check after the final
    // sleep.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  bool cycles_reach(Place& place, std::uint64_t n) {
    return reaches([&] { return place.cycles.load() >= n; });
  }
  void advance_waiting(std::chrono::milliseconds by) {
    // The thread must already be waiting for this deadline before the clock moves. If the clock
    // moved first, the thread would count its wait from the later time and sleep on.
    ASSERT_TRUE(clock.await_deadline(clock.now() + by));
    clock.advance(by);
  }
  std::size_t listings() const { return server.requests_to("GET", "/api/executor/files").size(); }

  std::mutex mutex;
  std::vector<std::string> logged, signals;
};

TEST_F(PlaceThreads, TheFirstCycleFollowsTheSettleTimeAndThenOneEveryThirtySeconds) {
  auto place = show();
  ASSERT_TRUE(place);
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 1));
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(load_place_file(home.data_folder() / "places" / "w1.json").tag, "t1");
  // A later cycle needs two steps of the clock: the long wait runs out, and then the settle time
  // has to pass again.
  advance_waiting(kPlaceWait);
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 2));
  EXPECT_EQ(listings(), 2u);
}

TEST_F(PlaceThreads, AWakeWhileItSettlesLeadsToExactlyOneMoreCycle) {
  auto place = show();
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 1));
  ASSERT_TRUE(clock.await_deadline(clock.now() + kPlaceWait));
  // The poke cuts the long wait short, so the next deadline is only a settle time away and the
  // clock has not moved.
  poke_place(places.get(), "w1");
  ASSERT_TRUE(clock.await_deadline(clock.now() + kSettleTime));
  // Both pokes land while the thread is settling for cycle 2. They are remembered as one wake, so
  // after cycle 2 the thread settles again at once for cycle 3 and then returns to the long wait.
  poke_place(places.get(), "w1");
  poke_place(places.get(), "w1");
  clock.advance(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 2));
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 3));
  ASSERT_TRUE(clock.await_deadline(clock.now() + kPlaceWait)) << "back to the long wait: the wakes counted once";
  EXPECT_EQ(place->cycles.load(), 3u);
}

TEST_F(PlaceThreads, AStoppedPlaceEndsItsThreadsAtOnce) {
  auto place = show();
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 1));
  ASSERT_TRUE(clock.await_deadline(clock.now() + kPlaceWait));
  // An empty list stops the place while its thread is in the long wait. The clock stays still from
  // here, so the stop itself has to wake the thread.
  places->sync_places(Json::array());
  EXPECT_TRUE(place->stopping());
  // A count of one means that only this test's pointer still owns the place.
  EXPECT_TRUE(reaches([&] { return place.use_count() == 1; })) << "the threads and the connection let it go";
  EXPECT_FALSE(home.cloud_files->connected(place->folder));
}

TEST_F(PlaceThreads, AFailedPullIsLoggedAndThePlaceFileStillWritten) {
  auto place = show();
  // Unpairing before the clock moves makes the very first cycle meet the missing pairing.
  unpair();
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(logged, std::vector<std::string>{"Plans: not paired"});
  EXPECT_TRUE(fs::exists(home.data_folder() / "places" / "w1.json"));
}

TEST_F(PlaceThreads, ANewTagSignalsOnceButTheFirstTagDoesNot) {
  auto place = show();
  advance_waiting(kSettleTime);
  ASSERT_TRUE(cycles_reach(*place, 1));
  home.write("dovrik/Plans/keep.txt", "so the tag is sent");
  struct Step {
    std::string tag;
    // The signals add up over the steps. The repeated "t2" therefore still expects a single entry,
    // and the first step shows that neither learning "t1" nor seeing it again signals.
    std::vector<std::string> signals;
  } steps[] = {{"t1", {}}, {"t2", {"w1"}}, {"t2", {"w1"}}};
  std::uint64_t cycle = 1;
  for (const auto& step : steps) {
    list(step.tag);
    poke_place(places.get(), "w1");
    advance_waiting(kSettleTime);
    ASSERT_TRUE(cycles_reach(*place, ++cycle));
    std::lock_guard lock(mutex);
    EXPECT_EQ(signals, step.signals) << step.tag;
  }
}

TEST_F(PlaceThreads, TheSignalToTheDataFolderEndsAtOnceWithNothing) {
  EXPECT_EQ(run_signal_program(*places, "w1"), std::nullopt);
}

TEST_F(PlaceThreads, ARootLeftByAnEarlierRunIsUnregisteredWhenItsWorkspaceIsGone) {
  platform::SyncRoot old;
  // The last part of the id is the workspace. No w9 is in the list that show() passes, so this
  // root and its empty folder go, while the w1 root stays and gains its display name.
  old.id = "dovrik!S-1-5-21-1!w9";
  old.folder = home.path() / "dovrik" / "Old";
  fs::create_directories(old.folder);
  ASSERT_TRUE(home.cloud_files->register_sync_root(old));
  platform::SyncRoot kept = old;
  kept.id = "dovrik!S-1-5-21-1!w1";
  kept.folder = home.path() / "dovrik" / "Plans";
  ASSERT_TRUE(home.cloud_files->register_sync_root(kept));
  show();
  auto roots = home.cloud_files->current_sync_roots();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].id, "dovrik!S-1-5-21-1!w1");
  EXPECT_EQ((*roots)[0].display_name, "dovrik - Plans");
  EXPECT_FALSE(fs::exists(old.folder));
  EXPECT_TRUE(home.cloud_files->connected(kept.folder));
}

}  // namespace
}  // namespace dovrik::computer::finder
