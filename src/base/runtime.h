#pragma once
// The small async runtime: tasks and blocking jobs on bounded pools of threads that grow when all are busy.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/clock.h"

namespace dovrik::base {

// Threads start when every one is busy, up to `max_threads`; beyond that jobs wait their turn in order.
// A thread idle for `idle_time` ends, so a burst leaves nothing behind; as it ends it runs `after_retire`.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_time,
             std::function<void()> after_retire = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool no longer takes jobs: the job is dropped.
  bool post(std::function<void()> job);
  // Waits for every job, then ends the threads. Jobs posted afterwards are dropped.
  void shutdown();
  // The threads alive now.
  std::size_t threads() const;

 private:
  void work();
  // Takes the handles of threads that retired; the caller joins them outside the lock.
  std::vector<std::jthread> take_retired();

  std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  const std::function<void()> after_retire_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::jthread> threads_;
  std::vector<std::thread::id> retired_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

// A named thread of its own, joined when this is dropped, for a loop that lives as long as the service that owns
// it (a place's sync, a watch). Throws std::system_error, as std::thread does, when the system gives no thread.
class OwnThread {
 public:
  OwnThread() = default;
  OwnThread(std::string_view name, std::function<void()> body);
  ~OwnThread();
  OwnThread(OwnThread&&) noexcept = default;
  OwnThread& operator=(OwnThread&&) noexcept;

  bool joinable() const { return thread_.joinable(); }
  void join();

 private:
  std::thread thread_;
};

// Starts `body` on a named thread that nobody joins, for work that must not hold a pool's thread or the
// runtime's end: a job that may outlive its caller (a pipe a descendant keeps open), be given up on (a call into
// an app that never answers) or run for as long as it takes (a download, a coding session). False when the
// system gives no thread; `body` did not run.
bool start_detached(std::string_view name, std::function<void()> body);

// How many threads each pool may have, and how long an idle one stays.
struct PoolSizes {
  std::size_t tasks = 0;      // 0: twice the cores, at least 8
  std::size_t blocking = 256;  // questions hold a blocking thread for minutes
  std::chrono::milliseconds idle_time{10'000};
  // Run by each thread that ends for being idle: where the machine takes back the memory a burst left.
  std::function<void()> after_retire;
};

class Runtime {
 public:
  explicit Runtime(Clock& clock, PoolSizes sizes = {});
  ~Runtime();

  Clock& clock() { return clock_; }
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Asks every task to end, then waits for the tasks and blocking jobs.
  void shutdown();

  // A task of the async side; it should end soon after the stop token is requested. False when the runtime
  // takes no more tasks (it is shutting down) and the task is dropped.
  bool spawn(std::function<void(std::stop_token)> task);
  // A blocking job whose end nobody waits for; false, as `spawn`, when it is dropped.
  bool post_blocking(std::function<void()> job) { return blocking_.post(std::move(job)); }

  // A blocking job (file work, dialogs, the act runner); its result arrives through the future.
  template <class F>
  auto run_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = job->get_future();
    (void)post_blocking([job] { (*job)(); });
    return future;
  }

  // Runs `f` on a blocking worker and waits for it; none when the worker could not run it (the runtime
  // stopping, or `f` failing). As the caller waits, `f` may borrow from it rather than copy.
  template <class F>
  auto wait_blocking(F&& f) -> std::optional<std::invoke_result_t<F>> {
    try {
      return run_blocking(std::forward<F>(f)).get();
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  Clock& clock_;
  std::stop_source stop_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace dovrik::base
