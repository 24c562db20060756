#pragma once
// Every wait of the program goes through a Clock, so tests can run long waits in no time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace dovrik::base {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;

  // Waits until `ready()` holds, the deadline passes or `stop` is requested; answers whether
  // `ready()` held. `ready` runs under the clock's lock, on the waiting thread or on one that calls
  // notify(): it must be quick, ask nothing of the thread it runs on, and take no lock that is held
  // around notify().
  virtual bool wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop = {}) = 0;
  // Makes every wait test its condition again; call after changing what a wait looks at.
  virtual void notify() = 0;

  bool wait_for(Duration d, const std::function<bool()>& ready, std::stop_token stop = {}) {
    return wait_until(now() + d, ready, std::move(stop));
  }
  // Answers false when stopped early.
  bool sleep_for(Duration d, std::stop_token stop = {}) {
    wait_for(d, [] { return false; }, stop);
    return !stop.stop_requested();
  }
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) override;
  void notify() override;

 private:
  struct Waiter;
  std::mutex mutex_;
  Waiter* waiters_ = nullptr;  // the waits in progress, guarded by mutex_
};

// Time moves only when a test says so.
class FakeClock final : public Clock {
 public:
  FakeClock();
  TimePoint now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) override;
  void notify() override;

  void advance(Duration d);
  // The wall clock alone jumps to `t`; waits are not touched.
  void set_wall(std::chrono::system_clock::time_point t) { wall_.store(t); }
  std::size_t waiting() const;
  // Blocks (in real time, at most `limit`) until at least `count` waits are in progress.
  bool await_waiting(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Blocks (in real time, at most `limit`) until a wait whose deadline is `deadline` is in progress.
  bool await_deadline(TimePoint deadline, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  // Read without the lock, so that a wait's test may read the time while other code holds its own lock.
  std::atomic<TimePoint> now_;
  std::atomic<std::chrono::system_clock::time_point> wall_;
  std::size_t waiting_ = 0;
  std::multiset<TimePoint> deadlines_;
};

// One stored permit: raising wakes one waiter, or is kept for the next wait; raising again while a
// permit is kept changes nothing.
class ChangeSignal {
 public:
  explicit ChangeSignal(Clock& clock) : clock_(clock) {}
  void raise();
  // Answers true when a permit was taken before the deadline (the permit is used up).
  bool wait_until(Clock::TimePoint deadline, std::stop_token stop = {});
  bool wait_for(Clock::Duration d, std::stop_token stop = {}) { return wait_until(clock_.now() + d, stop); }
  bool try_take();
  Clock& clock() { return clock_; }

 private:
  Clock& clock_;
  bool permit_ = false;  // guarded by the clock's lock through notify()/wait_until()
  std::mutex permit_mutex_;
};

}  // namespace dovrik::base
