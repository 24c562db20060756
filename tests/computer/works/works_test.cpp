/*
 * Exercises the list of running and finished works, keyed by what is being fetched. join_or_start
 * either joins the work already held for a key or starts one under an id from the caller's
 * function, and set_work_state then moves that work on. A failed work gives up its key, while a
 * finished one is reported for a while and remembered longer, both measured on the fake clock.
 */
#include "computer/works/works.h"

#include <gtest/gtest.h>

namespace dovrik::computer::works {
namespace {

TEST(WorksList, AFetchOfASourceIsJoinedUntilItFails) {
  base::FakeClock clock;
  Works works(clock);
  int made = 0;
  auto make = [&] { return "program-" + std::to_string(++made); };
  // The second half of the pair tells whether this call started the work: true for the first
  // caller, false for one that joined.
  EXPECT_EQ(works.join_or_start("https://a/x.exe", make), std::pair(std::string("program-1"), true));
  EXPECT_EQ(works.join_or_start("https://a/x.exe", make), std::pair(std::string("program-1"), false));
  EXPECT_TRUE(works.join_or_start("https://b/y.exe", make).second);

  works.set_work_state("program-1", Fetched{});
  EXPECT_EQ(works.recently_done_works(), std::vector<std::string>{"program-1"});
  // A finished fetch is still joined, so asking again for the same source does not fetch it twice.
  EXPECT_EQ(works.join_or_start("https://a/x.exe", make).first, "program-1");

  works.set_work_state("program-1", Failed{base::Refusal("Nothing was installed: it could not be fetched (x).")});
  // After the failure the same source starts under a new id, and the failed work's state is gone.
  auto [fresh, started] = works.join_or_start("https://a/x.exe", make);
  EXPECT_TRUE(started);
  EXPECT_NE(fresh, "program-1");
  EXPECT_FALSE(works.work_state("program-1"));
  ASSERT_TRUE(works.work_state(fresh));
  EXPECT_TRUE(std::holds_alternative<Fetching>(*works.work_state(fresh)));

  works.forget_work(fresh);
  EXPECT_FALSE(works.work_state(fresh));
}

TEST(WorksList, DoneWorksAreReportedForTenMinutesAndKeptSixHours) {
  base::FakeClock clock;
  Works works(clock);
  works.join_or_start("k", [] { return std::string("program-a"); });
  works.set_work_state("program-a", Fetched{});
  // The report ends at exactly 600 seconds: 599 is still inside, one more is not.
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(works.recently_done_works().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(works.recently_done_works().empty());
  EXPECT_TRUE(works.work_state("program-a"));
  works.finish_work("program-a");  // a check ended: reported again
  EXPECT_EQ(works.recently_done_works().size(), 1u);
  // 21600 seconds is six hours, counted here from finish_work; 22200 have passed since the work
  // was first done.
  clock.advance(std::chrono::seconds(21600));
  EXPECT_TRUE(works.recently_done_works().empty());
  EXPECT_FALSE(works.work_state("program-a"));
}

}  // namespace
}  // namespace dovrik::computer::works
