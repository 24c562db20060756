/*
 * Runs a program with a thread of its own that blocks on the child's end, so callers can ask or
 * wait with a deadline instead. Ending kills the group if it still runs, joins that thread and
 * only then reaps the child.
 */
#include "platform/host/watched_child.h"

#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/programs.h"

namespace dovrik::platform::host {

std::expected<std::unique_ptr<WatchedChild>, base::Refusal> WatchedChild::start(const ProgramRun& run) {
  DOVRIK_TRY(child, SpawnPrograms().start(run));
  return std::unique_ptr<WatchedChild>(new WatchedChild(std::move(*child)));
}

WatchedChild::WatchedChild(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {
  waiter_ = std::thread([this] {
    child_->wait_end();
    {
      // Set under the mutex, so wait_ended cannot find it false, miss the notify and sleep on.
      std::lock_guard lock(mutex_);
      ended_.store(true);
    }
    end_seen_.notify_all();
  });
}

bool WatchedChild::wait_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return end_seen_.wait_until(lock, deadline, [this] { return ended_.load(); });
}

void WatchedChild::end() {
  if (!ended_.load()) child_->end_group(true);
  if (waiter_.joinable()) waiter_.join();
  child_->reap();
}

WatchedChild::~WatchedChild() { end(); }

}  // namespace dovrik::platform::host
