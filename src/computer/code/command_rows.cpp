/*
 * Builds the table that binds command names to the coding folder functions, each row listing how
 * it runs and where its arguments come from, in the order of the lambda's parameters.
 */
#include "computer/code/command_rows.h"

#include "computer/code/coding_commands.h"

namespace dovrik::computer::code {

shell::CommandRows command_rows() {
  using shell::Arg;
  using shell::command;
  using C = std::shared_ptr<Computer>;
  // Forgetting a folder waits for no blocking job, so it runs inline; the other two wait on a
  // worker and need a task.
  constexpr shell::Runs now = shell::Runs::inline_run;
  constexpr shell::Runs task = shell::Runs::task;
  const shell::AppHandle app{"app"};
  const shell::State<Computer> state{"state"};
  return {
      command("computer_coding", task, [](shell::App a, C c) { return commands::computer_coding(a, *c); }, app,
              state),
      command("computer_coding_full", task,
              [](shell::App a, C c, std::string folder, bool on) {
                return commands::computer_coding_full(a, *c, folder, on);
              },
              app, state, Arg<std::string>{"folder"}, Arg<bool>{"on"}),
      command("computer_forget_coding", now,
              [](shell::App a, C c, std::string folder) { return commands::computer_forget_coding(a, *c, folder); },
              app, state, Arg<std::string>{"folder"}),
  };
}

}  // namespace dovrik::computer::code
