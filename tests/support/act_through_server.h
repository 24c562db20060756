#pragma once
// Acts handed to the program through the fake server's poll answer, and the results it posts back.
#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/fake_server.h"

namespace dovrik::testing {

// Queues one poll answer holding `act`, which carries its own call id and nonce.
void queue_act(FakeServer& server, const base::Json& act);

// The body the program posted at the act's own path, its latest; requests of the act itself (its office
// or upload call) share that path as their prefix and do not count. None when none came within `limit`.
std::optional<base::Json> await_act_reply(const FakeServer& server, const std::string& call_id,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// Queues the act and gives the result posted back for it; null when none came within `limit`.
base::Json act_result(FakeServer& server, const base::Json& act,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace dovrik::testing
