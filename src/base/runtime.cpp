#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace dovrik::base {
namespace {

// The system shows at most 15 bytes of a thread's name.
std::thread named_thread(std::string_view name, std::function<void()> body) {
  return std::thread([name = std::string(name.substr(0, 15)), body = std::move(body)] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    body();
  });
}

}  // namespace

OwnThread::OwnThread(std::string_view name, std::function<void()> body)
    : thread_(named_thread(name, std::move(body))) {}

OwnThread::~OwnThread() { join(); }

OwnThread& OwnThread::operator=(OwnThread&& other) noexcept {
  join();
  thread_ = std::move(other.thread_);
  return *this;
}

void OwnThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool start_detached(std::string_view name, std::function<void()> body) {
  try {
    named_thread(name, std::move(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_time,
                       std::function<void()> after_retire)
    : name_(std::move(name)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      idle_time_(idle_time),
      after_retire_(std::move(after_retire)) {}

ThreadPool::~ThreadPool() { shutdown(); }

std::vector<std::jthread> ThreadPool::take_retired() {
  std::vector<std::jthread> ended;
  for (auto id : retired_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    ended.push_back(std::move(it->second));
    threads_.erase(it);
  }
  retired_.clear();
  return ended;
}

bool ThreadPool::post(std::function<void()> job) {
  std::vector<std::jthread> ended;  // joined after the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    ended = take_retired();
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      // The thread takes the lock before anything else, so it is in the map before it can retire.
      std::jthread thread([this] { work(); });
      auto id = thread.get_id();
      threads_.emplace(id, std::move(thread));
      return true;
    }
  }
  // Woken once the lock is free, the worker takes the job without waiting for this thread.
  cv_.notify_one();
  return true;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woken = cv_.wait_for(lock, idle_time_, [&] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (!woken) {
      retired_.push_back(std::this_thread::get_id());
      lock.unlock();
      if (after_retire_) after_retire_();
      return;
    }
    if (jobs_.empty()) return;  // closing and nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's failure is the job's own business; the worker goes on.
    }
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::map<std::thread::id, std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    threads.swap(threads_);
    retired_.clear();
  }
  cv_.notify_all();
  for (auto& [id, t] : threads)
    if (t.joinable() && id != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - retired_.size();
}

namespace {

std::size_t task_threads(std::size_t asked) {
  if (asked != 0) return asked;
  return std::max<std::size_t>(8, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

Runtime::Runtime(Clock& clock, PoolSizes sizes)
    : clock_(clock),
      tasks_("task", task_threads(sizes.tasks), sizes.idle_time, sizes.after_retire),
      blocking_("blocking", sizes.blocking, sizes.idle_time, sizes.after_retire) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stop_.request_stop();
  clock_.notify();
  tasks_.shutdown();
  blocking_.shutdown();
}

bool Runtime::spawn(std::function<void(std::stop_token)> task) {
  return tasks_.post([task = std::move(task), token = stop_.get_token()] { task(token); });
}

}  // namespace dovrik::base
