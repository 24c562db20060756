#pragma once
// Dialogs on this machine: zenity when a display is there, else the terminal when standard input is one,
// else none (a question is closed at once, a chooser gives nothing).
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "shell/dialogs.h"

namespace dovrik::shell::host {

class HostDialogs final : public Dialogs {
 public:
  enum class Mode { zenity, terminal, none };

  HostDialogs();  // chooses the mode from the environment
  HostDialogs(Mode mode, std::filesystem::path zenity);
  ~HostDialogs() override;

  Mode mode() const { return mode_; }

  void show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> answered) override;
  std::optional<Picked> pick_folder(const PickDialog& dialog) override;
  std::optional<Picked> pick_file(const PickDialog& dialog) override;
  void close_all() override;

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Runs zenity and answers its exit code and output; -1 when it could not run or was closed at exit.
  int run_zenity(const std::vector<std::string>& args, std::string* out);
  std::optional<Picked> pick(const PickDialog& dialog, bool folder);
  MessageAnswer ask_on_terminal(const MessageDialog& dialog);
  std::optional<std::string> read_terminal_line();

  Mode mode_ = Mode::none;
  std::filesystem::path zenity_;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::vector<pid_t> children_;
  std::vector<Worker> workers_;
  std::mutex terminal_;  // one question on the terminal at a time
};

}  // namespace dovrik::shell::host
