/*
 * Tests waiting on the real clock with real threads: a wait ends when its condition comes, at its
 * deadline or on a stop request, and doesn't disturb its neighbours. CountedWait runs one wait on
 * its own thread and publishes what happened through atomics, which the test polls with soon().
 * The last test covers ChangeSignal, where one raise is a permit for a single waiter. Long waits
 * are given an hour, so a missed wake shows up as a failed check, not as a late success.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dovrik::base {
namespace {

using namespace std::chrono_literals;

// A wait whose condition counts how often its own thread tested it: a thread woken for nothing tests it again.
struct CountedWait {
  std::atomic<bool> flag{false};
  // Counts tests made by the waiting thread itself. Another thread, such as one calling notify(),
  // may run the condition too, and that is not a wake.
  std::atomic<int> own_tests{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> answer{false};
  Clock* clock = nullptr;
  // Declared last, so it is joined while the atomics its thread writes still exist.
  std::jthread thread;

  // A failed check never leaves the thread waiting for an hour.
  ~CountedWait() {
    // The flag is set before the notify so that the woken wait finds its condition true. The
    // jthread's own stop request would not help, because its token isn't passed to the wait.
    flag = true;
    if (clock != nullptr) clock->notify();
  }

  void start(Clock& on, Clock::Duration limit, std::stop_token stop = {}) {
    clock = &on;
    thread = std::jthread([this, limit, stop] {
      const auto self = std::this_thread::get_id();
      // The answer is stored before `returned`, so a test that has seen `returned` can read it.
      answer = clock->wait_for(
          limit,
          [this, self] {
            if (std::this_thread::get_id() == self) ++own_tests;
            return flag.load();
          },
          stop);
      returned = true;
    });
  }
};

// Polls for about two seconds at most and gives the final value, so a hang turns into a failed
// check.
bool soon(const std::atomic<bool>& b) {
  for (int i = 0; i < 2000 && !b.load(); ++i) std::this_thread::sleep_for(1ms);
  return b.load();
}

TEST(RealClock, NotifyWakesOnlyTheWaitWhoseConditionCame) {
  RealClock clock;
  CountedWait a, b;
  a.start(clock, 3600s);
  b.start(clock, 3600s);
  // Both threads must have tested their conditions once before the count is taken. Otherwise b's
  // first test could be mistaken for a needless wake.
  for (int i = 0; i < 2000 && (a.own_tests.load() == 0 || b.own_tests.load() == 0); ++i)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);  // both are asleep by now
  const int b_before = b.own_tests.load();

  a.flag = true;
  clock.notify();
  ASSERT_TRUE(soon(a.returned));
  EXPECT_TRUE(a.answer.load());
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(b.returned.load());
  EXPECT_EQ(b.own_tests.load(), b_before) << "the other wait was woken and tested its condition for nothing";

  b.flag = true;
  clock.notify();
  ASSERT_TRUE(soon(b.returned));
  EXPECT_TRUE(b.answer.load());
}

TEST(RealClock, AWaitEndsAtItsDeadlineOrItsStopAndAnswersItsCondition) {
  RealClock clock;
  CountedWait late, stopped, other;
  std::stop_source stop;
  // A bystander on the same clock: neither the deadline nor the stop of the other two waits may
  // end it.
  other.start(clock, 3600s);
  late.start(clock, 20ms);
  stopped.start(clock, 3600s, stop.get_token());
  ASSERT_TRUE(soon(late.returned));
  EXPECT_FALSE(late.answer.load());
  EXPECT_FALSE(stopped.returned.load());
  stop.request_stop();
  ASSERT_TRUE(soon(stopped.returned));
  EXPECT_FALSE(stopped.answer.load());
  EXPECT_FALSE(other.returned.load()) << "a deadline or a stop of another wait ended this one";

  // A stop asked before the wait ends it at once; a condition that holds already is answered.
  std::stop_source early;
  early.request_stop();
  EXPECT_FALSE(clock.wait_for(3600s, [] { return false; }, early.get_token()));
  EXPECT_TRUE(clock.wait_for(3600s, [] { return true; }, early.get_token()));
  other.flag = true;
  clock.notify();
  ASSERT_TRUE(soon(other.returned));
}

TEST(ChangeSignal, OneRaiseEndsOneOfTwoRealWaits) {
  RealClock clock;
  ChangeSignal signal(clock);
  std::atomic<int> woken{0}, ended{0};
  std::stop_source stop;
  auto wait = [&] {
    // `woken` counts waits ended by a permit and `ended` counts all that returned. `woken` is
    // raised first, so once `ended` reaches 2 both results are in.
    woken += signal.wait_for(3600s, stop.get_token());
    ++ended;
  };
  std::jthread a(wait), b(wait);
  // Declared after the threads, so it is destroyed before them: the stop goes out before the
  // joins, even when a check fails early.
  struct StopAtEnd {
    std::stop_source& s;
    ~StopAtEnd() { s.request_stop(); }
  } stop_at_end{stop};
  std::this_thread::sleep_for(10ms);
  signal.raise();
  for (int i = 0; i < 2000 && ended.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(ended.load(), 1) << "the permit is used once";
  EXPECT_FALSE(signal.try_take());
  signal.raise();
  for (int i = 0; i < 2000 && ended.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
}  // namespace dovrik::base
