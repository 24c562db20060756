#include "shell/host/quit_signals.h"

#include <pthread.h>
#include <signal.h>

namespace dovrik::shell::host {
namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_quit_signals() {
  sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HostQuitSignals::~HostQuitSignals() { stop(); }

void HostQuitSignals::start(std::function<void()> quit) {
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this, quit = std::move(quit)] {
    sigset_t set = quit_set();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0 || stopping_) return;
      quit();
    }
  });
}

void HostQuitSignals::stop() {
  if (stopping_.exchange(true) || !watcher_.joinable()) return;
  // The watcher waits in sigwait; a signal aimed at it alone wakes it to see that it is done.
  if (watcher_.get_id() == std::this_thread::get_id()) {
    watcher_.detach();
    return;
  }
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace dovrik::shell::host
