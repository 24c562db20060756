#include "base/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace dovrik::base {
namespace {

using namespace std::chrono_literals;

// Lines wait here for the one writer, so that a standard error nobody reads holds up only the writer: what does
// not fit is left out and counted.
constexpr std::size_t kMostWaiting = 256 * 1024;
// At the program's end the writer is given this long to finish.
constexpr auto kLastWrites = 500ms;
// A writer with nothing to write for this long ends; the next line starts another. Lines are rare once the
// program runs, and an idle program keeps no thread for them.
constexpr auto kWriterIdle = 5s;

class Log {
 public:
  void add(std::string line) {
    std::unique_lock lock(mutex_);
    if (waiting_ + line.size() > kMostWaiting) {
      ++left_out_;
    } else {
      waiting_ += line.size();
      lines_.push_back(std::move(line));
    }
    if (writer_) {
      wake_.notify_one();
      return;
    }
    writer_ = true;
    lock.unlock();
    try {
      std::thread([this] { write_while_asked(); }).detach();
    } catch (...) {
      // The lines wait for the next one, which tries again.
      lock.lock();
      writer_ = false;
    }
  }

  void write_while_asked() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, kWriterIdle, [&] { return !lines_.empty() || left_out_ != 0; })) {
        writer_ = false;
        done_.notify_all();
        return;
      }
      std::string text;
      if (left_out_ != 0) {
        text = "[dovrik] " + std::to_string(left_out_) + " lines of the log were left out: nothing read them.\n";
        left_out_ = 0;
      }
      while (!lines_.empty()) {
        waiting_ -= lines_.front().size();
        text += std::move(lines_.front());
        lines_.pop_front();
      }
      writing_ = true;
      lock.unlock();
      std::fwrite(text.data(), 1, text.size(), stderr);
      lock.lock();
      writing_ = false;
      done_.notify_all();
    }
  }

  void finish() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, kLastWrites, [&] { return lines_.empty() && left_out_ == 0 && !writing_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::string> lines_;
  std::size_t waiting_ = 0;
  std::size_t left_out_ = 0;
  bool writing_ = false;
  bool writer_ = false;  // a writer thread runs
};

std::atomic<Log*> made{nullptr};

// Never destroyed: the writer may still be held in a write when the program ends.
Log& the_log() {
  static Log* log = [] {
    auto* log = new Log;
    made.store(log);
    return log;
  }();
  return *log;
}

// Lines the writer can still write at the end are not lost; what a full pipe holds back is.
struct FinishAtExit {
  ~FinishAtExit() {
    if (Log* log = made.load()) log->finish();
  }
} finish_at_exit;

}  // namespace

void log_line(std::string_view prefix, std::string_view text) {
  the_log().add("[" + std::string(prefix) + "] " + std::string(text) + "\n");
}

}  // namespace dovrik::base
