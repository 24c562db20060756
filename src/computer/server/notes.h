#pragma once
// The small notes the executor posts besides act answers: a question open for an act, the member's
// own changes, and a Stop pressed on the working frame (sent through the stop hook).
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "computer/server/requests.h"

namespace dovrik::computer::server {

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

}  // namespace dovrik::computer::server
