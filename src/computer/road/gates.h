#pragma once
// The gates every act passes before its handler: switched off, not reached, paused.
#include <string_view>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/act_row.h"
#include "computer/road/answers.h"

namespace dovrik::computer::road {

inline constexpr std::string_view kSwitchedOffSentence =
    "The member has switched This computer off in the dovrik app, so nothing was done.";
inline constexpr std::string_view kNotReachedSentence = "Nothing was done: that is not reached on a Windows computer yet.";
inline constexpr std::string_view kActCouldNotRun = "The act could not run on this computer.";

// The switched-off refusal with the reason `off`.
Json switched_off_answer();
// The refusal of an act this computer does not reach (yet), with the reason `no_means`.
Json not_reached_answer();
// A handler for an act known but not reached.
ActAnswer not_reached(ActContext&);
// The answer of an act that no blocking worker could run: success and receipt only.
Json not_run_answer();
// The refusal of an act whose work broke, or whose blocking step no worker could run.
Json could_not_run_answer();

Json answer_of(ActAnswer answer);

// The runner's gates and then `handler` (none: not reached), on the calling thread, which may block.
Json run_gated(ActContext& c, PausedRule paused, const ActHandler* handler);
// The same on a blocking worker; the act's task waits for it.
Json run_on_worker(ActContext& c, PausedRule paused, const ActHandler* handler);

// The switched-off gate of an act on its task; none when This computer is on.
std::optional<Json> off_gate(const ActContext& c, OffAnswer off);

}  // namespace dovrik::computer::road
