#include "base/runtime.h"

namespace dovrik::base {

ThreadPool::ThreadPool(std::string name) : name_(std::move(name)) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size()) threads_.emplace_back([this] { work(); });
  else cv_.notify_one();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    --idle_;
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
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

Runtime::Runtime(Clock& clock) : clock_(clock), tasks_("task"), blocking_("blocking") {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stop_.request_stop();
  clock_.notify();
  tasks_.shutdown();
  blocking_.shutdown();
}

void Runtime::spawn(std::function<void(std::stop_token)> task) {
  tasks_.post([task = std::move(task), token = stop_.get_token()] { task(token); });
}

}  // namespace dovrik::base
