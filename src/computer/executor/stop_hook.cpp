/*
 * Carries a press of Stop to the server. Start-up installs one function in the hook; calling the
 * hook with a turn's nonce runs that function, which reads the current pairing and spawns a task
 * to tell the server. A mutex guards the slot, since installing and calling may happen on
 * different threads.
 */
#include "computer/executor/stop_hook.h"

#include "computer/server/notes.h"

namespace dovrik::computer::executor {

bool StopHook::install(Function f) {
  std::lock_guard lock(mutex_);
  if (function_) return false;
  function_ = std::make_shared<const Function>(std::move(f));
  return true;
}

bool StopHook::is_set() const {
  std::lock_guard lock(mutex_);
  return function_ != nullptr;
}

void StopHook::call(std::string nonce) const {
  // The shared pointer is copied under the lock and called outside it, so a slow function, or one
  // that uses this hook again, cannot block on the mutex.
  std::shared_ptr<const Function> f;
  {
    std::lock_guard lock(mutex_);
    f = function_;
  }
  if (f) (*f)(std::move(nonce));
}

void on_agent_stop(base::Runtime& runtime, Computer& computer, const std::string& version, std::string nonce) {
  Config settings = computer.config_snapshot();
  if (!settings.pairing) return;
  server::ServerAccess access{settings.pairing->api, settings.pairing->token};
  // The task owns copies of all it needs, because it can outlive this call.
  runtime.spawn([access = std::move(access), nonce = std::move(nonce), version](std::stop_token stop) {
    server::tell_stop(access, nonce, version, stop);
  });
}

void install_stop_hook(StopHook& hook, base::Runtime& runtime, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread) {
  // `runtime` is held by reference and must outlive the hook's use.
  hook.install([&runtime, version = std::move(version), computer = std::move(computer)](std::string nonce) {
    on_agent_stop(runtime, *computer, version, std::move(nonce));
  });
  // Runs even when the slot was already taken.
  if (start_frame_thread) start_frame_thread();
}

void install_stop_hook(const shell::App& app, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread) {
  if (auto hook = app.state<StopHook>())
    install_stop_hook(*hook, app.runtime(), std::move(version), std::move(computer), start_frame_thread);
}

}  // namespace dovrik::computer::executor
