/*
 * Posts the executor's small notes to the server and keeps the slot through which a Stop reaches
 * them. The senders drop the result of their call, so a lost note changes nothing for the caller.
 * A Stop goes from StopHook::call to the installed function, on to on_agent_stop, and from there
 * to tell_stop in a spawned task; until install_stop_hook has filled the slot, a call has no
 * effect.
 */
#include "computer/executor/notes.h"

namespace dovrik::computer::executor {

void tell_asking(const Client& client, const ServerAccess& access, std::string_view version, const ActCall& act,
                 const std::optional<std::string>& question) {
  std::string call_id = act_call_id(act);
  std::string nonce = act_nonce_text(act);
  if (call_id.empty() || nonce.empty()) return;
  ServerCall call;
  call.method = "POST";
  call.path = act_path(call_id, "/asking");
  call.query = {{"nonce", nonce}};
  call.version = std::string(version);
  call.json = asking_note(question);
  call.timeout = kAskingTimeout;
  call.body_cap = kRefusalBodyCap;
  (void)send_call(client, access, call);
}

void tell_own(const ServerAccess& access, std::string_view machine, Json changes,
              const std::optional<std::string>& workspace, std::string_view account, std::stop_token stop) {
  Client client{kOwnReportTimeout, std::move(stop)};
  ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/own";
  call.workspace = workspace.value_or("");
  call.json = own_report(machine, account, std::move(changes));
  call.body_cap = kRefusalBodyCap;
  (void)send_call(client, access, call);
}

namespace {

ServerCall stop_call(std::string_view nonce, std::string_view version) {
  ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/stop";
  call.version = std::string(version);
  call.json = stop_note(nonce);
  call.body_cap = kRefusalBodyCap;
  return call;
}

}  // namespace

// Builds the same call as tell_stop without sending it. The version is left empty, as only the
// address and the body are handed back.
StopRequest stop_request(std::string_view base, std::string_view nonce) {
  ServerCall call = stop_call(nonce, "");
  // Braces evaluate from left to right, so the address is made from the whole call before its body
  // is moved out.
  return StopRequest{call_url(base, call), std::move(*call.json)};
}

void tell_stop(const ServerAccess& access, std::string_view nonce, std::string_view version, std::stop_token stop) {
  (void)send_call(Client{kStopTimeout, std::move(stop)}, access, stop_call(nonce, version));
}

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
  std::shared_ptr<const Function> f;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the function alive while it runs with the mutex free. Run under the
    // lock, a function that asked this hook anything would block on itself.
    f = function_;
  }
  if (f) (*f)(std::move(nonce));
}

StopHook& stop_hook() {
  static StopHook hook;
  return hook;
}

void on_agent_stop(base::Runtime& runtime, Computer& computer, const std::string& version, std::string nonce) {
  Config settings = computer.config_snapshot();
  if (!settings.pairing) return;
  ServerAccess access{settings.pairing->api, settings.pairing->token};
  // The task may outlive this call, so it holds its own copies of the access, the nonce and the
  // version.
  runtime.spawn([access = std::move(access), nonce = std::move(nonce), version](std::stop_token stop) {
    tell_stop(access, nonce, version, stop);
  });
}

void install_stop_hook(StopHook& hook, base::Runtime& runtime, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread) {
  // The runtime is held by reference and must outlive the hook's use; the computer is kept alive
  // by the shared pointer.
  hook.install([&runtime, version = std::move(version), computer = std::move(computer)](std::string nonce) {
    on_agent_stop(runtime, *computer, version, std::move(nonce));
  });
  if (start_frame_thread) start_frame_thread();
}

}  // namespace dovrik::computer::executor
