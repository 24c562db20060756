/*
 * Builds the table that ties each command name of this family to the function that carries it out.
 * A row gives the name, how the command runs, a lambda, and then one source for each lambda
 * parameter, in the same order as the parameters. The lambdas decide nothing: they unwrap the
 * shared computer and services where needed and pass the arguments on, so a refusal or an answer
 * comes from the function called.
 */
#include "computer/member_files/command_rows.h"

#include "computer/frame/frame_registry.h"
#include "computer/member_files/file_commands.h"
#include "computer/member_files/open_commands.h"
#include "computer/services.h"

namespace dovrik::computer::member_files {

shell::CommandRows command_rows() {
  using shell::Arg;
  using shell::command;
  using namespace commands;
  using Text = Arg<std::string>;
  using MaybeText = Arg<std::optional<std::string>>;
  using Texts = Arg<std::vector<std::string>>;
  using C = std::shared_ptr<Computer>;
  using S = std::shared_ptr<Services>;
  // Moving and the two opening commands run as tasks, the other five inline; the choice is made in
  // the row alone.
  constexpr shell::Runs now = shell::Runs::inline_run;
  constexpr shell::Runs task = shell::Runs::task;
  const shell::AppHandle app{"app"};
  // A second name for the same kind of handle, because the row of computer_open_file already has
  // an argument called app.
  const shell::AppHandle handle{"handle"};
  const shell::State<Computer> state{"state"};
  const shell::State<Services> services{"services"};
  return {
      command("computer_move", task,
              [](shell::App a, C c, std::vector<std::string> paths, std::optional<std::string> to,
                 std::optional<std::string> workspace) { return computer_move(a, *c, paths, to, workspace); },
              app, state, Texts{"paths"}, MaybeText{"to"}, MaybeText{"workspaceId"}),
      command("computer_open_file", task,
              [](shell::App a, C c, S s, std::string path, std::optional<std::string> chosen) {
                // Computer and registry are dereferenced here, so both pointers must be set;
                // computer_open_app takes the pointers as they are.
                return computer_open_file(a, *c, *s->frame_registry, path, chosen);
              },
              handle, state, services, Text{"path"}, MaybeText{"app"}),
      command("computer_open_app", task,
              [](shell::App a, C c, S s, std::string name) { return computer_open_app(a, c, s->frame_registry, name); },
              handle, state, services, Text{"name"}),
      command("computer_reveal", now, [](C c, std::string path) { return computer_reveal(*c, path); }, state,
              Text{"path"}),
      // The shell's handle comes first: the report of a rename runs as a task of its runtime.
      command("computer_rename", now,
              [](shell::App a, C c, std::string path, std::string name, std::optional<std::string> workspace) {
                return computer_rename(a, *c, path, name, workspace);
              },
              app, state, Text{"path"}, Text{"name"}, MaybeText{"workspaceId"}),
      command("computer_new_folder", now,
              [](C c, std::string parent, std::string name) { return computer_new_folder(*c, parent, name); }, state,
              Text{"parent"}, Text{"name"}),
      command("computer_list", now, [](C c, std::string path) { return computer_list(*c, path); }, state,
              Text{"path"}),
      command("computer_openers", now, [](C c, std::string path) { return computer_openers(*c, path); }, state,
              Text{"path"}),
  };
}

}  // namespace dovrik::computer::member_files
