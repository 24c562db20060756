/*
 * Passes stop requests on to the application's coding state, and does nothing when there is none,
 * so settings and exit code can call without checking first.
 */
#include "computer/code/coding_stop.h"

#include "computer/code/coding.h"
#include "shell/app.h"

namespace dovrik::computer::code {

void stop_coding_sessions(const shell::App& app, const std::optional<std::string>& folder, EndReason reason) {
  if (auto coding = app.state<Coding>()) coding->stop_coding_sessions(folder, reason);
}

void stop_sessions_at_quit(const shell::App& app) {
  if (auto coding = app.state<Coding>()) coding->stop_sessions_at_quit();
}

}  // namespace dovrik::computer::code
