#pragma once
// The small notes the executor posts besides act answers: a question open for an act, the member's
// own changes, and a Stop pressed on the working frame.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/executor/requests.h"

namespace dovrik::computer::executor {

inline constexpr std::chrono::seconds kAskingTimeout{10};
inline constexpr std::chrono::seconds kOwnReportTimeout{30};
inline constexpr std::chrono::seconds kStopTimeout{15};

// Tells the server that a question is open for the act (`question`), or over (none). Sends nothing
// for an act without a text call id and a text nonce. Awaited by the act's task; the answer is dropped.
void tell_asking(const Client& client, const ServerAccess& access, std::string_view version, const ActCall& act,
                 const std::optional<std::string>& question);

// The body of a detached task: the member's own changes, sent with a client of its own.
void tell_own(const ServerAccess& access, std::string_view machine, Json changes,
              const std::optional<std::string>& workspace, std::string_view account, std::stop_token stop = {});

struct StopRequest {
  std::string url;
  Json body;
};
StopRequest stop_request(std::string_view base, std::string_view nonce);

// The body of a detached task: asks the server to stop the agent turn of `nonce`.
void tell_stop(const ServerAccess& access, std::string_view nonce, std::string_view version,
               std::stop_token stop = {});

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

// The process's one slot, read by the working frame.
StopHook& stop_hook();

// Starts tell_stop as a task when This computer is paired; returns at once.
void on_agent_stop(base::Runtime& runtime, Computer& computer, const std::string& version, std::string nonce);

// Puts on_agent_stop into `hook` unless it is set already, then makes sure the frame's thread runs.
void install_stop_hook(StopHook& hook, base::Runtime& runtime, std::string version, std::shared_ptr<Computer> computer,
                       const std::function<void()>& start_frame_thread);

}  // namespace dovrik::computer::executor
