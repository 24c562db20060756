/*
 * Checks how a workspace path becomes a file on this computer, with a scripted server answer, a
 * temporary home and a clock the tests move by hand. Each test scripts the entry answer with
 * entry_at, then calls locate, which returns the path on disk or a refusal. In the waiting test
 * the lookup runs on a second thread, and time moves only after that thread has registered its
 * deadline, since moving it earlier would shift the times it waits for.
 */
#include "computer/finder/workspace_entry.h"

#include <gtest/gtest.h>

#include <future>

#include "computer/finder/place_threads.h"
#include "finder_fixture.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;
using base::Json;

class WorkspaceEntry : public FinderTest {
 protected:
  // The place must be synced before a lookup, because its name decides the folder: w1 named Plans
  // is found under dovrik/Plans.
  WorkspaceEntry() { places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])")); }
  void entry_at(int status, const std::string& body) { server.on("GET", "/api/executor/entry", testing::reply(status, body)); }
  std::expected<fs::path, base::Refusal> locate(std::string_view path = "Reports/q1.xlsx") {
    return locate_workspace_entry(runtime, *computer->config_snapshot().pairing, "w1", path, *state,
                                  workspace_path_on_disk);
  }
  void unwake(Place& place) {
    // The place's sync thread uses the flag too, so it is touched only under wake_mutex.
    std::lock_guard lock(place.wake_mutex);
    place.wake = false;
  }
  bool woken(Place& place) {
    std::lock_guard lock(place.wake_mutex);
    return place.wake;
  }
};

TEST_F(WorkspaceEntry, TheServersAnswerNamesTheFileInThePlacesFolder) {
  home.write("dovrik/Plans/Reports/q1.xlsx", "x");
  entry_at(200, R"({"workspace":"w1","path":"Reports/q1.xlsx"})");
  EXPECT_EQ(locate(), at("dovrik/Plans/Reports/q1.xlsx"));
  auto sent = server.requests_to("GET", "/api/executor/entry");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "path=Reports%2Fq1.xlsx");
  EXPECT_EQ(sent[0].header("X-Workspace-Id"), "w1");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer dk_test");
  EXPECT_EQ(sent[0].header("X-Dovrik-Executor"), "");
}

TEST_F(WorkspaceEntry, RefusalsByAnswer) {
  struct Case {
    int status;
    std::string body;
    base::Refusal refusal;
  };
  // No case writes a file, so the refusal comes from the answer alone. An error body that carries
  // a message is quoted, and one that cannot be read falls back to the status number. No place is
  // synced for w9, while a path that climbs out and a missing path share one refusal.
  const std::vector<Case> cases = {
      {404, "{}", {"shown", "This file is not in the workspace's place on this computer, so dovrik shows it."}},
      {403, R"({"error":{"message":"Not yours."}})", {"failed", "Not yours."}},
      {500, "oops", {"failed", "dovrik refused (500)."}},
      {200, "not json", {"failed", "dovrik's answer could not be read."}},
      {200,
       R"({"workspace":"w9","path":"a.txt"})",
       {"place_explorer",
        "This workspace is not in File Explorer on this computer yet — turn it on in Settings → Desktop app."}},
      {200,
       R"({"workspace":"w1","path":"../a.txt"})",
       {"guarded", "dovrik opens documents, pictures, sound and film on this computer — not this kind of file."}},
      {200,
       R"({"workspace":"w1"})",
       {"guarded", "dovrik opens documents, pictures, sound and film on this computer — not this kind of file."}},
  };
  for (const Case& c : cases) {
    entry_at(c.status, c.body);
    auto got = locate();
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.refusal) << c.body;
  }
  Pairing gone{"dk", "http://127.0.0.1:1", "ana"};
  EXPECT_EQ(locate_workspace_entry(runtime, gone, "w1", "a.txt", *state, workspace_path_on_disk).error(),
            base::Refusal("failed", "dovrik could not be reached."));
}

TEST_F(WorkspaceEntry, AFileNotThereYetIsWaitedForEightSecondsAfterThePlaceIsWoken) {
  entry_at(200, R"({"workspace":"w1","path":"late.txt"})");
  auto place = places->find("w1");
  // Cleared first, so that a wake seen below comes from this lookup and not from the sync in the
  // constructor.
  unwake(*place);
  auto start = clock.now();
  auto arriving = std::async(std::launch::async, [&] { return locate("late.txt"); });
  ASSERT_TRUE(clock.await_deadline(start + kEntryLookAgain));
  // Its sync thread may have taken the wake already and be letting the folder settle.
  EXPECT_TRUE(woken(*place) || clock.await_deadline(start + kSettleTime))
      << "the place is told to fetch what it lacks";
  clock.advance(std::chrono::seconds(3));
  // The jump to 3 s makes the lookup look, miss and wait for 3.4 s. The file is written before
  // that deadline, so the next 400 ms step finds it.
  ASSERT_TRUE(clock.await_deadline(start + std::chrono::seconds(3) + kEntryLookAgain));
  home.write("dovrik/Plans/late.txt", "x");
  clock.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(arriving.get(), at("dovrik/Plans/late.txt"));

  entry_at(200, R"({"workspace":"w1","path":"never.txt"})");
  auto asked = clock.now();
  auto never = std::async(std::launch::async, [&] { return locate("never.txt"); });
  // Time moves only while the lookup itself waits: the place's own thread waits on the same clock.
  for (auto look = asked + kEntryLookAgain; look <= asked + kEntryArrivalWait; look += kEntryLookAgain) {
    ASSERT_TRUE(clock.await_deadline(look)) << "it looks again every 400 ms for 8 s";
    clock.advance(kEntryLookAgain);
  }
  EXPECT_EQ(never.get().error(),
            base::Refusal("failed", "It has not reached this computer yet — try again in a moment."));
}

}  // namespace
}  // namespace dovrik::computer::finder
