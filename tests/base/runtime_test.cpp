/*
 * Checks the change signal, the fake clock, the runtime's pools and the threads that carry names.
 * Time on a FakeClock moves when a test advances it, so a test first waits until the other thread
 * is seen waiting and then advances or raises. The pool tests use real threads and hold them
 * together with latches, so that they do not rest on lucky timing.
 */
#include "base/clock.h"
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

namespace dovrik::base {
namespace {

using namespace std::chrono_literals;

TEST(ChangeSignal, KeepsOnePermitForTheNextWait) {
  FakeClock clock;
  ChangeSignal signal(clock);
  signal.raise();
  signal.raise();
  // A wait of zero length takes a stored permit without blocking, so no time has to pass on the
  // clock.
  EXPECT_TRUE(signal.wait_for(0s));
  EXPECT_FALSE(signal.wait_for(0s)) << "two raises store one permit";
}

TEST(ChangeSignal, EndsAWaitAtOnceAndWakesOnlyOneWaiter) {
  FakeClock clock;
  ChangeSignal signal(clock);
  std::atomic<int> woken{0};
  // A wait ended by a raise adds 1, one that runs out of time adds 0.
  std::jthread a([&] { woken += signal.wait_for(3600s); });
  std::jthread b([&] { woken += signal.wait_for(3600s); });
  // Both threads must be waiting, or the raise would not have two to choose from.
  ASSERT_TRUE(clock.await_waiting(2));
  signal.raise();
  for (int i = 0; i < 1000 && woken.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken.load(), 1);
  // Lets the second waiter run out of time; without it the join would hang.
  clock.advance(3600s);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(FakeClock, WaitsEndWhenTimeIsAdvancedOrStopIsAsked) {
  FakeClock clock;
  std::atomic<bool> done{false};
  std::jthread sleeper([&] {
    clock.sleep_for(45s);
    done = true;
  });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(44s);
  // A moment of real time, in which a sleeper woken too early at 44 of 45 seconds would set the
  // flag.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(done.load());
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(done.load());

  std::stop_source stop;
  // The sleep answers false when a stop ended it, and the thread is joined as the test leaves.
  std::jthread stopped([&] { EXPECT_FALSE(clock.sleep_for(3600s, stop.get_token())); });
  ASSERT_TRUE(clock.await_waiting(1));
  stop.request_stop();
}

TEST(Runtime, BlockingPoolGrowsSoLongJobsDoNotStarveOthers) {
  FakeClock clock;
  Runtime runtime(clock);
  // Opens when six jobs run at the same time, so the pool has to grow to six threads.
  std::latch all_running(6);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 6; ++i)
    results.push_back(runtime.run_blocking([&, i] {
      all_running.count_down();
      all_running.wait();  // would dead-lock on a fixed small pool
      return i;
    }));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i].get(), i);
}

TEST(Runtime, TasksBeyondThePoolWaitTheirTurn) {
  FakeClock clock;
  Runtime runtime(clock, PoolSizes{.tasks = 2});
  std::mutex mutex;
  std::vector<int> started;
  int running = 0, most = 0;
  std::latch done(6);
  for (int i = 0; i < 6; ++i)
    runtime.spawn([&, i](std::stop_token) {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
        most = std::max(most, ++running);
      }
      // Slept outside the lock, so that other tasks can start meanwhile and raise the count.
      std::this_thread::sleep_for(2ms);
      {
        std::lock_guard lock(mutex);
        --running;
      }
      // Comes after the last use of the shared counts, as the test reads them without the lock
      // once all six are done.
      done.count_down();
    });
  done.wait();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(started.size(), 6u);
}

TEST(ThreadPool, IdleThreadsEndAfterABurstAndEachGivesBackWhatItHeld) {
  std::atomic<int> given_back{0};
  ThreadPool pool("burst", 64, 20ms, [&] { ++given_back; });
  std::latch all_running(40);
  for (int i = 0; i < 40; ++i)
    pool.post([&] {
      // No job ends before all forty have started, which forces forty threads at once.
      all_running.count_down();
      all_running.wait();
    });
  all_running.wait();
  EXPECT_GE(pool.threads(), 40u);
  // Waits up to about two seconds of real time for both counts, since they need not change at the
  // same instant.
  for (int i = 0; i < 2000 && (pool.threads() > 0 || given_back < 40); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(given_back, 40);
  // A retired pool still takes work.
  std::promise<int> later;
  pool.post([&] { later.set_value(7); });
  EXPECT_EQ(later.get_future().get(), 7);
}

// The system's tools show whose a thread is; a long name is cut to the 15 bytes they show.
std::string own_thread_name() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(OwnThreads, CarryTheirNameAndAnOwnedOneEndsWithItsOwner) {
  std::promise<std::string> detached_name;
  ASSERT_TRUE(start_detached("dovrik-detached", [&] { detached_name.set_value(own_thread_name()); }));
  // A detached thread cannot be joined, so the promise is what tells that it ran.
  EXPECT_EQ(detached_name.get_future().get(), "dovrik-detached");

  std::string owned_name;
  std::atomic<bool> ran{false};
  {
    OwnThread owned("dovrik-owned-loop-long", [&] {
      owned_name = own_thread_name();
      ran = true;
    });
  }
  // The name is a plain string written by the other thread; reading it is sound because that
  // thread has ended.
  EXPECT_TRUE(ran.load()) << "dropping the owner waits for its thread";
  EXPECT_EQ(owned_name, "dovrik-owned-lo");
}

TEST(Runtime, ShutdownStopsSpawnedTasks) {
  FakeClock clock;
  std::atomic<bool> ended{false};
  {
    Runtime runtime(clock);
    runtime.spawn([&](std::stop_token stop) {
      // Nobody advances the clock, so a stop is what ends this sleep.
      runtime.clock().sleep_for(std::chrono::hours(24), stop);
      ended = true;
    });
    // The task must be asleep before the runtime goes, so that shutdown meets it in the middle of
    // its work.
    ASSERT_TRUE(clock.await_waiting(1));
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace dovrik::base
