#pragma once
// The one way the apps' scripting is reached: a script run by osascript, polled until it ends or its time is up.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "computer/road/refusal.h"

namespace dovrik::platform {
class Programs;
}

namespace dovrik::computer::office {

inline constexpr std::chrono::milliseconds kScriptPoll{80};
inline constexpr std::chrono::seconds kScriptLimit{90};
inline constexpr std::size_t kScriptErrorCharacters = 300;

struct ScriptRunner {
  const platform::Programs* programs = nullptr;
  base::Clock* clock = nullptr;
  base::Clock::Duration limit = kScriptLimit;
};

// Runs `script` (JavaScript, else AppleScript) with the further arguments: what it printed, trimmed, or a plain
// refusal ("Could not reach the app: {}", its standard error cut to 300 characters, "The app did not answer in
// time.").
std::expected<std::string, road::Refusal> run_jxa(const ScriptRunner& runner, std::string_view script, bool javascript,
                                                 const std::vector<std::string>& arguments);

}  // namespace dovrik::computer::office
