#pragma once
// Why a coding session was stopped, and stopping sessions from the settings and the exit path.
#include <optional>
#include <string>

namespace dovrik::shell {
class App;
}

namespace dovrik::computer::code {

enum class EndReason { stop, two_hours, app_quit, switched_off, taken_back };

// Every running session (no folder) or those in `folder`, of the application's coding state.
void stop_coding_sessions(const shell::App& app, const std::optional<std::string>& folder, EndReason reason);
// Stops every running session with the reason of a quitting app, forcibly after 5 s.
void stop_sessions_at_quit(const shell::App& app);

}  // namespace dovrik::computer::code
