#pragma once
// Dialogs for tests: the member presses a button by its label, or never answers; choosers give what the
// test says, and can be held open until the test lets them go.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace dovrik::testing {

class FakeDialogs final : public shell::Dialogs {
 public:
  // The label the member presses on every later question ("OK" on a message with that button alone); a label
  // that is not on the question closes it.
  void press(std::string label);
  // Later questions stay open without an answer.
  void never_answer();
  // Presses a button on the questions still open, as a member would after their callers stopped waiting.
  void press_open(const std::string& label);

  void choose(std::optional<shell::Picked> picked);
  // Choosers stay open until release_choosers().
  void hold_choosers();
  void release_choosers();

  std::vector<shell::MessageDialog> shown() const;
  std::size_t choosers_opened() const;
  bool await_choosers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  void show_message(const shell::MessageDialog& dialog, std::function<void(shell::MessageAnswer)> answered) override;
  std::optional<shell::Picked> pick_folder(const shell::PickDialog& dialog) override;
  std::optional<shell::Picked> pick_file(const shell::PickDialog& dialog) override;
  void close_all() override;

 private:
  struct Open {
    shell::MessageDialog dialog;
    std::function<void(shell::MessageAnswer)> answered;
  };
  static shell::MessageAnswer answer_for(const shell::MessageDialog& d, const std::string& label);
  std::optional<shell::Picked> pick();

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<std::string> label_;  // none: never answers
  std::vector<shell::MessageDialog> shown_;
  std::vector<Open> open_;
  std::optional<shell::Picked> picked_;
  bool hold_ = false;
  bool closed_ = false;
  std::size_t choosers_ = 0;
};

}  // namespace dovrik::testing
