#pragma once
// Acts handed to the program through the fake server's poll answer, and the results it posts back.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/acts.h"
#include "support/fake_server.h"

namespace dovrik::testing {

// Queues one poll answer holding `act`, which carries its own call id and nonce.
void queue_act(FakeServer& server, const base::Json& act);

// The body the program posted at the act's own path, its latest; requests of the act itself (its office
// or upload call) share that path as their prefix and do not count. None when none came within `limit`.
std::optional<base::Json> await_act_reply(const FakeServer& server, const std::string& call_id,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));
// As `await_act_reply`, for an act whose own waits go through a clock: `step` (which moves the clock on) runs
// before each short look for the body, at most `steps` times.
std::optional<base::Json> await_act_reply_stepping(const FakeServer& server, const std::string& call_id, int steps,
                                                   const std::function<void()>& step);

// Queues the act and gives the result posted back for it; null when none came within `limit`.
base::Json act_result(FakeServer& server, const base::Json& act,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// Hands out acts one at a time, each under the next call id of its own count ("call-1", "call-2", ...), and
// gives the result posted back for each. A reply that does not come, or does not carry the act's nonce, fails
// the test; its result is then null.
class ActSender {
 public:
  explicit ActSender(FakeServer& server) : server_(server) {}

  // The call id the next act handed out will carry.
  std::string next_call() const;

  base::Json perform(const std::string& name, const base::Json& arguments,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The act as given (see `act_of`), under the next call id.
  base::Json perform(base::Json act, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // As `perform`, for an act whose own waits go through a clock: see `await_act_reply_stepping`.
  base::Json perform_stepping(base::Json act, int steps, const std::function<void()>& step);

 private:
  base::Json numbered(base::Json act);
  static base::Json result_of(const base::Json& act, const std::optional<base::Json>& body);

  FakeServer& server_;
  int calls_ = 0;
};

}  // namespace dovrik::testing
