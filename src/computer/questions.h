#pragma once
// The program's own yes-or-no questions to the member, and how many are open.
#include <atomic>
#include <cstddef>
#include <string>

#include "base/clock.h"

namespace dovrik::shell {
class App;
}

namespace dovrik::computer {

// Holds a count of open questions up for as long as one question is open; no count, nothing.
class OpenQuestion {
 public:
  explicit OpenQuestion(std::atomic<std::size_t>* count) : count_(count) {
    if (count_) count_->fetch_add(1);
  }
  // The count of the app's Computer, when it has one.
  explicit OpenQuestion(const shell::App& app);
  ~OpenQuestion() {
    if (count_) count_->fetch_sub(1);
  }
  OpenQuestion(const OpenQuestion&) = delete;
  OpenQuestion& operator=(const OpenQuestion&) = delete;

 private:
  std::atomic<std::size_t>* count_;
};

// Shows the shell's two-button message and waits at most `time_out`; true only when the member pressed the
// confirm button in time. It blocks its thread, so callers run it on a blocking worker.
bool ask_member(const shell::App& app, const std::string& title, const std::string& message,
                const std::string& confirm_label, const std::string& cancel_label, base::Clock::Duration time_out);

}  // namespace dovrik::computer
