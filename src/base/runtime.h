#pragma once
// The small async runtime: tasks and blocking jobs on pools of threads that grow when all are busy.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/clock.h"

namespace dovrik::base {

class ThreadPool {
 public:
  explicit ThreadPool(std::string name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Waits for every job, then ends the threads. Jobs posted afterwards are dropped.
  void shutdown();
  std::size_t threads() const;

 private:
  void work();

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> threads_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

class Runtime {
 public:
  explicit Runtime(Clock& clock);
  ~Runtime();

  Clock& clock() { return clock_; }
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Asks every task to end, then waits for the tasks and blocking jobs.
  void shutdown();

  // A task of the async side; it should end soon after the stop token is requested.
  void spawn(std::function<void(std::stop_token)> task);

  // A blocking job (file work, dialogs, the act runner); its result arrives through the future.
  template <class F>
  auto run_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = job->get_future();
    blocking_.post([job] { (*job)(); });
    return future;
  }

 private:
  Clock& clock_;
  std::stop_source stop_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace dovrik::base
