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

// How many of the program's own questions (and the folder chooser of adding a folder) are open now.
// The app guard reads it so that the agent cannot answer the program's own question.
inline std::atomic<std::size_t>& open_questions() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// Holds the count up for as long as one question is open.
class OpenQuestion {
 public:
  OpenQuestion() { open_questions().fetch_add(1); }
  ~OpenQuestion() { open_questions().fetch_sub(1); }
  OpenQuestion(const OpenQuestion&) = delete;
  OpenQuestion& operator=(const OpenQuestion&) = delete;
};

// Shows the shell's two-button message and waits at most `time_out`; true only when the member pressed the
// confirm button in time. It blocks its thread, so callers run it on a blocking worker.
bool ask_member(const shell::App& app, const std::string& title, const std::string& message,
                const std::string& confirm_label, const std::string& cancel_label, base::Clock::Duration time_out);

}  // namespace dovrik::computer
