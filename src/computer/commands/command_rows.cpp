/*
 * Binds the settings page's command names to the functions that carry them out. Each row gives a
 * name, a way of running, a lambda and the sources of the lambda's arguments, listed in the order
 * of its parameters. The lambdas receive the shared Computer by value, which keeps it alive for
 * the call, and hand it on as a reference. The pairing and enabling rows also capture ctx, so the
 * context lives as long as those rows do.
 */
#include "computer/commands/command_rows.h"

namespace dovrik::computer::commands {

shell::CommandRows command_rows(std::shared_ptr<const CommandContext> ctx) {
  using shell::Arg;
  using shell::command;
  using Text = Arg<std::string>;
  using Flag = Arg<bool>;
  using C = std::shared_ptr<Computer>;
  // The rows marked task here are those that also take the shell's handle; none of the inline ones
  // does.
  constexpr shell::Runs now = shell::Runs::inline_run;
  constexpr shell::Runs task = shell::Runs::task;
  const shell::AppHandle app{"app"};
  const shell::State<Computer> state{"state"};
  return {
      command("computer_status", now, [](C c) { return computer_status(*c); }, state),
      command("computer_pair", now,
              [ctx](C c, std::string token, std::string api, std::string user) {
                return computer_pair(*ctx, *c, token, api, user);
              },
              state, Text{"token"}, Text{"api"}, Text{"user"}),
      command("computer_set_enabled", task,
              [ctx](shell::App a, C c, bool enabled) { return computer_set_enabled(a, *c, enabled, ctx->switched_on); },
              app, state, Flag{"enabled"}),
      command("computer_add_folder", task, [](shell::App a, C c) { return computer_add_folder(a, *c); }, app, state),
      command("computer_never_app", task,
              [](shell::App a, C c, std::string name, bool never) { return computer_never_app(a, *c, name, never); },
              app, state, Text{"appName"}, Flag{"never"}),
      command("computer_remove_folder", now, [](C c, std::string folder) { return computer_remove_folder(*c, folder); },
              state, Text{"folder"}),
      command("computer_servers", now, [](C c) { return computer_servers(*c); }, state),
      command("computer_remove_server", now,
              [](C c, std::string address) { return computer_remove_server(*c, address); }, state, Text{"address"}),
      command("computer_full_disk_access", now, [](C c) { return computer_full_disk_access(*c); }, state),
      command("computer_open_privacy", now, [](C c, std::string pane) { return computer_open_privacy(*c, pane); },
              state, Text{"pane"}),
  };
}

}  // namespace dovrik::computer::commands
