#include "base/clock.h"

#include <thread>

namespace dovrik::base {

// Each wait sleeps on its own condition; notify() tests the conditions itself and wakes only the waits whose
// condition now holds, so one change does not wake every thread that waits on the clock.
struct RealClock::Waiter {
  const std::function<bool()>& ready;
  std::condition_variable cv;
  bool held = false;  // a notify() found `ready` true (and may have used up what it tests)
  bool stopped = false;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

bool RealClock::wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) {
  Waiter waiter{ready};
  // Made before the lock is taken: on a stop already requested it runs at once, on this thread.
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mutex_);
    waiter.stopped = true;
    waiter.cv.notify_one();
  });
  std::unique_lock lock(mutex_);
  if (ready()) return true;
  if (waiter.stopped) return false;
  waiter.next = waiters_;
  if (waiters_ != nullptr) waiters_->prev = &waiter;
  waiters_ = &waiter;
  while (!waiter.held && !waiter.stopped)
    if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
  (waiter.prev != nullptr ? waiter.prev->next : waiters_) = waiter.next;
  if (waiter.next != nullptr) waiter.next->prev = waiter.prev;
  return waiter.held || ready();
}

void RealClock::notify() {
  std::lock_guard lock(mutex_);
  for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next)
    if (!waiter->held && !waiter->stopped && waiter->ready()) {
      waiter->held = true;
      waiter->cv.notify_one();
    }
}

FakeClock::FakeClock()
    : now_(TimePoint{} + std::chrono::hours(24 * 365)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000)) {}

Clock::TimePoint FakeClock::now() const { return now_.load(); }

std::chrono::system_clock::time_point FakeClock::wall_now() const { return wall_.load(); }

bool FakeClock::wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  auto entry = deadlines_.insert(deadline);
  cv_.notify_all();
  bool got = false;
  cv_.wait(lock, stop, [&] {
    got = ready();
    return got || now_.load() >= deadline;
  });
  --waiting_;
  deadlines_.erase(entry);
  return got;
}

void FakeClock::notify() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_.store(now_.load() + d);
    wall_.store(wall_.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
  }
  cv_.notify_all();
}

std::size_t FakeClock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool FakeClock::await_waiting(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

bool FakeClock::await_deadline(TimePoint deadline, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return deadlines_.contains(deadline); });
}

void ChangeSignal::raise() {
  {
    std::lock_guard lock(permit_mutex_);
    permit_ = true;
  }
  clock_.notify();
}

bool ChangeSignal::try_take() {
  std::lock_guard lock(permit_mutex_);
  bool had = permit_;
  permit_ = false;
  return had;
}

bool ChangeSignal::wait_until(Clock::TimePoint deadline, std::stop_token stop) {
  return clock_.wait_until(deadline, [this] { return try_take(); }, std::move(stop));
}

}  // namespace dovrik::base
