#pragma once
// The one long-lived task through which This computer receives its acts.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/server/requests.h"
#include "computer/services.h"

namespace dovrik::computer::executor {

using base::Json;
using server::ActCall;

inline constexpr std::chrono::seconds kUnpairedWait{30};
inline constexpr std::chrono::seconds kBackOff{5};
inline constexpr std::chrono::seconds kTick{3};
// How long the next poll waits for the reply of the act its poll brought.
inline constexpr std::chrono::milliseconds kReplyFirst{100};
inline constexpr std::chrono::seconds kSwitchedOffWait{20};
inline constexpr double kIdleThreshold = 180.0;
inline constexpr std::chrono::seconds kOpenDocumentsReuse{4};

// Spawns the loop that polls the server for acts; it runs until the runtime stops. `services` are the start-up's;
// without its application every question of an act goes unanswered.
void spawn_poll_acts(base::Runtime& runtime, std::shared_ptr<Computer> computer, std::string version,
                     std::shared_ptr<const Services> services);
void spawn_poll_acts(base::Runtime&, std::shared_ptr<Computer>, std::string, std::nullptr_t) = delete;

// The member's presence as the poll reports it; the lock state is never known here.
struct Presence {
  std::optional<double> quiet;
  std::optional<bool> locked;
};
base::QueryPairs presence_pairs(const Presence& presence);

// True when the member, away when the poll was sent (idle 180 s or more by now), is back.
bool member_came_back(const Presence& sent, double elapsed_seconds, std::optional<double> quiet_now);

// Seconds since the member's last input, when the system gives it.
std::optional<double> seconds_since_input(const Computer& computer);

// The names of the running apps the agent works in, in byte order, without repeats.
std::vector<std::string> agent_app_names(const Computer& computer, const frame::FrameRegistry& frames);

// The live nonces, the working frames shown, and one task per act.
enum class PollOutcome { answered, unpaired, rejected };

}  // namespace dovrik::computer::executor
