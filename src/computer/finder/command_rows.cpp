/*
 * Builds the table that ties the page's command names to the functions behind them. Each row gives
 * a name, how the call runs, a lambda, and then one source for each lambda parameter: the app,
 * shared state, the calling window or a named argument from the page. The lambdas hold no logic of
 * their own; they unwrap the shared pointers and pass the call on.
 */
#include "computer/finder/command_rows.h"

#include "computer/finder/edit_in_office.h"
#include "computer/finder/finder.h"
#include "computer/frame/frame_registry.h"
#include "computer/services.h"

namespace dovrik::computer::finder {

shell::CommandRows command_rows() {
  using shell::Arg;
  using shell::command;
  using Text = Arg<std::string>;
  using MaybeText = Arg<std::optional<std::string>>;
  using C = std::shared_ptr<Computer>;
  using S = std::shared_ptr<Services>;
  using F = std::shared_ptr<FinderState>;
  using ComputerState = shell::State<Computer>;
  using Places = shell::State<FinderState>;
  // Only finder_set_enabled runs inline; the other commands run as tasks.
  constexpr shell::Runs now = shell::Runs::inline_run;
  constexpr shell::Runs task = shell::Runs::task;
  // Shared by the rows whose app parameter goes by "app". computer_edit_file has a page argument
  // of that name, the chosen program, so its handle is called "handle" instead.
  const shell::AppHandle app{"app"};
  // The sources follow the lambda's parameters in order: in finder_set_enabled, c comes from
  // "computer", s from "state" and enabled from the page's "enabled". A parameter added or moved
  // needs the same change in the list.
  return {
      command("computer_edit_file", task,
              [](shell::App a, C c, S s, F f, std::string path, std::optional<std::string> workspace,
                 std::optional<bool> asked, std::optional<std::string> chosen) {
                return commands::computer_edit_file(a, *c, *s->frame_registry, *f, path, workspace, asked, chosen);
              },
              shell::AppHandle{"handle"}, ComputerState{"state"}, shell::State<Services>{"services"}, Places{"place"},
              Text{"path"}, MaybeText{"workspaceId"}, Arg<std::optional<bool>>{"asked"}, MaybeText{"app"}),
      command("finder_status", task, [](shell::App a, C c, F s) { return finder_status(a.runtime(), *c, *s); }, app,
              ComputerState{"computer"}, Places{"state"}),
      command("finder_set_enabled", now, [](C c, F s, bool enabled) { return finder_set_enabled(*c, *s, enabled); },
              ComputerState{"computer"}, Places{"state"}, Arg<bool>{"enabled"}),
      command("finder_open", task,
              [](shell::App a, C c, S services, F s, std::string workspace, std::optional<std::string> path) {
                return finder_open(a.runtime(), *c, *services->frame_registry, *s, workspace, path);
              },
              app, ComputerState{"computer"}, shell::State<Services>{"services"}, Places{"state"}, Text{"workspace"},
              MaybeText{"path"}),
      command("finder_drag", task,
              [](shell::App a, std::shared_ptr<shell::Window> w, F s, std::string workspace,
                 std::vector<std::string> places) {
                // The runner is made from the window that sent the command, hence the
                // CallingWindow source in this row.
                return finder_drag(a.runtime(), *s, workspace, places, window_drag_runner(a, w));
              },
              app, shell::CallingWindow{"window"}, Places{"state"}, Text{"workspace"}, Arg<std::vector<std::string>>{"places"}),
  };
}

}  // namespace dovrik::computer::finder
