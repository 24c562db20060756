#pragma once
// SIGINT and SIGTERM end the event loop, so that the exit steps run.
#include <atomic>
#include <thread>

#include "shell/quit_signals.h"

namespace dovrik::shell::host {

// Call first in main, before any thread starts, so that every thread leaves the two signals to the watcher.
void block_quit_signals();

class HostQuitSignals final : public QuitSignals {
 public:
  ~HostQuitSignals() override;
  void start(std::function<void()> quit) override;
  void stop() override;

 private:
  std::thread watcher_;
  std::atomic<bool> stopping_{false};
};

}  // namespace dovrik::shell::host
