#pragma once
#include <atomic>
#include <cstddef>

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

}  // namespace dovrik::computer
