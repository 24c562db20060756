#define FUSE_USE_VERSION 314
#include "platform/host/fuse_serving.h"

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace dovrik::platform::host {
namespace {

// Threads kept waiting for a turn beside the reader; more end once their request is answered.
constexpr unsigned kKeptWaiting = 2;
// How long a request that may wait holds the reading before a waiting thread takes it over. Most such requests
// (a small file's data) end sooner, and the reader then reads on itself. A scheduling matter, not a time-out: it
// is measured on the system's clock.
constexpr std::chrono::microseconds kHoldWhileWaiting{1500};
// While such requests keep coming, a waiting thread looks at the reader at that pace by itself, so that the reader
// need not wake it for each of them.
constexpr std::chrono::milliseconds kLively{200};

class Serving : public std::enable_shared_from_this<Serving> {
 public:
  Serving(fuse_session* session, unsigned most) : session_(session), most_(most < 1 ? 1 : most) {}

  void run() {
    {
      std::lock_guard lock(mutex_);
      ++threads_;
    }
    serve();
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [&] { return threads_ == 0; });
  }

  // The reader's request may wait: a waiting thread watches it, and takes the reading over if it lasts. `turn`
  // is the change of hands since which the calling thread reads.
  void reader_may_wait(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    if (busy_ || turn != turn_count_) return;
    busy_ = true;
    busy_since_ = std::chrono::steady_clock::now();
    lively_until_ = busy_since_ + kLively;
    if (watching_ > 0) return;
    if (waiting_ > 0) {
      turn_.notify_one();
      return;
    }
    if (threads_ >= most_ || ended_) return;
    ++threads_;
    lock.unlock();
    if (!start_thread()) {
      lock.lock();
      --threads_;
    }
  }

 private:
  bool start_thread();
  void serve();
  // Waits for the reading; false when the session ended.
  bool take_reading(std::unique_lock<std::mutex>& lock);

  fuse_session* session_;
  const unsigned most_;
  std::mutex mutex_;
  std::condition_variable turn_;       // threads wait here for the reading
  std::condition_variable all_ended_;  // the first thread waits here for the others
  bool reader_taken_ = false;
  bool busy_ = false;  // the reader is in a request that may wait
  std::chrono::steady_clock::time_point busy_since_;
  std::chrono::steady_clock::time_point lively_until_;
  unsigned watching_ = 0;  // waiting threads that look at the reader by themselves
  std::uint64_t turn_count_ = 0;  // how many times the reading changed hands
  bool ended_ = false;
  unsigned threads_ = 0;  // started and not yet ended
  unsigned waiting_ = 0;  // waiting for the reading
};

// The loop whose reader this thread is, and since which change of hands.
thread_local Serving* reading_for = nullptr;
thread_local std::uint64_t reading_since = 0;

bool Serving::start_thread() {
  // The serving threads take no signal: the program's own threads handle them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    std::thread([self = shared_from_this()] {
      ::pthread_setname_np(::pthread_self(), "cloud-files");
      self->serve();
    }).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

bool Serving::take_reading(std::unique_lock<std::mutex>& lock) {
  ++waiting_;
  for (;;) {
    if (ended_) break;
    if (!reader_taken_) {
      reader_taken_ = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (busy_ && now >= busy_since_ + kHoldWhileWaiting) {
      // The reader's request lasts: this thread reads on, and the other one waits for a turn after it.
      busy_ = false;
      ++turn_count_;
      break;
    }
    if (watching_ == 0 && (busy_ || now < lively_until_)) {
      ++watching_;
      turn_.wait_until(lock, busy_ ? busy_since_ + kHoldWhileWaiting : now + kHoldWhileWaiting);
      --watching_;
    } else {
      turn_.wait(lock);
    }
  }
  --waiting_;
  return !ended_;
}

void Serving::serve() {
  fuse_buf buffer{};
  std::unique_lock lock(mutex_);
  while (take_reading(lock)) {
    const std::uint64_t turn = turn_count_;
    lock.unlock();
    reading_for = this;
    reading_since = turn;
    // Requests are read and answered here until another thread took the reading over or the session ends.
    bool ended = false;
    for (;;) {
      if (fuse_session_exited(session_)) {
        ended = true;
        break;
      }
      int got = fuse_session_receive_buf(session_, &buffer);
      if (got == -EINTR || got == -EAGAIN) continue;
      if (got <= 0) {
        fuse_session_exit(session_);
        ended = true;
        break;
      }
      fuse_session_process_buf(session_, &buffer);
      lock.lock();
      bool kept = turn_count_ == turn;
      // The thread that watched goes back to an untimed wait when its time comes.
      if (kept) busy_ = false;
      lock.unlock();
      if (!kept) break;
    }
    reading_for = nullptr;
    lock.lock();
    if (ended) {
      ended_ = true;
      turn_.notify_all();
      break;
    }
    if (ended_ || waiting_ >= kKeptWaiting) break;
  }
  lock.unlock();
  std::free(buffer.mem);
  lock.lock();
  if (--threads_ == 0) all_ended_.notify_all();
}

}  // namespace

void serve_session(fuse_session* session, unsigned most) {
  std::make_shared<Serving>(session, most)->run();
}

void may_wait() {
  if (Serving* serving = reading_for) serving->reader_may_wait(reading_since);
}

}  // namespace dovrik::platform::host
