#pragma once
// The stop hook: the working frame, which knows nothing of the server, calls it when the member
// presses Stop, and it tells the server to stop that agent turn.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime.h"
#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::executor {

// The slot the working frame calls when the member presses Stop. Set once; the first function wins.
class StopHook {
 public:
  using Function = std::function<void(std::string nonce)>;
  // Answers whether this function was taken.
  bool install(Function f);
  bool is_set() const;
  // Does nothing while the slot is empty.
  void call(std::string nonce) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Function> function_;
};

// Starts tell_stop as a task when This computer is paired; returns at once.
void on_agent_stop(base::Runtime& runtime, Computer& computer, const std::string& version, std::string nonce);

// Puts on_agent_stop into `hook` unless it is set already, then makes sure the frame's thread runs.
void install_stop_hook(StopHook& hook, base::Runtime& runtime, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread);

// The app's hook, installed once by start-up, which then starts the working frame's thread.
void install_stop_hook(const shell::App& app, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread = {});

}  // namespace dovrik::computer::executor
