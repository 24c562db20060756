#pragma once
// The whole start-up in this process: the program's builder with the given services, its event loop on a
// thread of its own standing in for the main thread.
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/refusal.h"
#include "computer/commands/settings_commands.h"
#include "context/app_context.h"
#include "shell/app.h"

namespace dovrik::testing {

// A context whose deep-link settings claim the scheme `dovrik`.
context::AppContext context_with_deep_links();

class RunningProgram {
 public:
  // Builds and runs; returns once setup is done (or the run ended), waiting at most a few seconds.
  RunningProgram(shell::Services services, std::vector<std::string> args,
                 computer::commands::CommandContext commands = {},
                 context::AppContext context = context_with_deep_links());
  ~RunningProgram();

  bool built() const { return app.has_value(); }
  // Ends the loop and waits for the exit steps; answers what the run answered.
  std::expected<int, base::Refusal> stop();

  std::optional<shell::App> app;
  std::string build_error;

 private:
  std::thread loop_;
  std::optional<std::expected<int, base::Refusal>> result_;
};

}  // namespace dovrik::testing
