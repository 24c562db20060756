/*
 * Supplies the command table row that carries the page's computer_trash call to its handler.
 */
#include "computer/files_for_good/command_rows.h"

#include "computer/files_for_good/trash_commands.h"

namespace dovrik::computer::files_for_good {

shell::CommandRows command_rows() {
  using shell::Arg;
  using C = std::shared_ptr<Computer>;
  // The binders after the lambda stand in the order of its parameters: app, state, paths,
  // workspaceId. Change both together.
  return {
      shell::command("computer_trash", shell::Runs::task,
                     [](shell::App a, C c, std::vector<std::string> paths, std::optional<std::string> workspace) {
                       return commands::computer_trash(a, *c, paths, workspace);
                     },
                     shell::AppHandle{"app"}, shell::State<Computer>{"state"}, Arg<std::vector<std::string>>{"paths"},
                     Arg<std::optional<std::string>>{"workspaceId"}),
  };
}

}  // namespace dovrik::computer::files_for_good
