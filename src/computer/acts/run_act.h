#pragma once
// The act runner: the gates every act passes before its handler of the act table.
#include <stop_token>
#include <string_view>

#include "base/json.h"
#include "computer/acts/act.h"
#include "computer/acts/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::acts {

inline constexpr std::string_view kSwitchedOffSentence =
    "The member has switched This computer off in the dovrik app, so nothing was done.";
inline constexpr std::string_view kNotReachedSentence = "Nothing was done: that is not reached on a Windows computer yet.";

// The switched-off refusal with the reason `off`.
Json switched_off_answer();
// The refusal of an act this computer does not reach (yet), with the reason `no_means`.
Json not_reached_answer();

// Turns one act into one answer; every refusal is an answer. Blocking: call it on a blocking worker. Work that
// takes long stops at `stop` and is still answered.
Json run_act(Computer& computer, const Act& act, std::stop_token stop = {});

}  // namespace dovrik::computer::acts
