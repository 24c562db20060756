#pragma once
// Stopping the coding agent's sessions. No session runs on this computer yet, so there is nothing to stop.
#include <optional>
#include <string>

namespace dovrik::computer::code {

enum class EndReason { stop, two_hours, app_quit, switched_off, taken_back };

// Every running session (no folder) or those in `folder`.
void stop_coding_sessions(const std::optional<std::string>& folder, EndReason reason);
void stop_coding_at_quit();

}  // namespace dovrik::computer::code
