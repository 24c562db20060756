/*
 * Turns a command name sent by a page into a call and an answer. The row sets of this family and
 * of other modules are joined into one table, which invoke_dispatch builds once and indexes by
 * name. A call then finds its row, runs it at once or as a task of the runtime, and passes the
 * result to the invocation's respond; a standard exception becomes a failure answer on either
 * road. The table is shared and const, so the handler and its running tasks can hold it together.
 */
#include "computer/commands/dispatch.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

#include "approval_key/command_rows.h"
#include "computer/commands/coding_commands.h"
#include "computer/commands/edit_in_office.h"
#include "computer/commands/file_commands.h"
#include "computer/commands/open_commands.h"
#include "computer/finder/finder.h"
#include "downloads/command_rows.h"
#include "links/command_rows.h"
#include "notify/command_rows.h"
#include "resident/command_rows.h"
#include "shell/command_rows.h"
#include "update/command_rows.h"
#include "window/command_rows.h"
#include "computer/services.h"

namespace dovrik::computer::commands {
namespace {

using shell::Arg;
using shell::AppHandle;
using shell::CallingWindow;
using shell::CommandRows;
using shell::RefusedIn;
using shell::Runs;
using shell::State;
using shell::command;
using shell::not_reached;

using Text = Arg<std::string>;
using Flag = Arg<bool>;
using MaybeText = Arg<std::optional<std::string>>;
using MaybeFlag = Arg<std::optional<bool>>;
using Texts = Arg<std::vector<std::string>>;
using ComputerState = State<Computer>;
using Places = State<finder::FinderState>;

using C = std::shared_ptr<Computer>;
using S = std::shared_ptr<Services>;
// An inline row answers before the handler returns, so its caller waits for the whole of it; a
// task row is spawned and answers through respond when it is done.
constexpr Runs now = Runs::inline_run;
constexpr Runs task = Runs::task;
const AppHandle app{"app"};

// The values after each lambda fill its parameters from left to right and must stay in step with
// them. In computer_pair the token, api and user are all strings, so swapping two of them would
// still compile and pass the wrong text. State arrives as a shared pointer by value, which keeps
// the object alive until the lambda returns, even when the row runs as a task.
CommandRows computer_rows(std::shared_ptr<const CommandContext> ctx) {
  // The rows that open a file or an app use this in place of `app`: computer_open_file also takes
  // a page argument named "app", and the two names must not meet in one row.
  const AppHandle handle{"handle"};
  const ComputerState state{"state"};
  const State<Services> services{"services"};
  return {
      command("computer_status", now, [](C c) { return computer_status(*c); }, state),
      command("computer_pair", now,
              [ctx](C c, std::string token, std::string api, std::string user) {
                // The lambda shares ownership of ctx, so the context lasts as long as any copy of
                // this row's run.
                return computer_pair(*ctx, *c, token, api, user);
              },
              state, Text{"token"}, Text{"api"}, Text{"user"}),
      command("computer_set_enabled", task,
              [](shell::App a, C c, bool enabled) { return computer_set_enabled(a, *c, enabled); }, app, state,
              Flag{"enabled"}),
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
      command("computer_coding", task, [](shell::App a, C c) { return computer_coding(a, *c); }, app, state),
      command("computer_coding_full", task,
              [](shell::App a, C c, std::string folder, bool on) { return computer_coding_full(a, *c, folder, on); },
              app, state, Text{"folder"}, Flag{"on"}),
      command("computer_forget_coding", now,
              [](shell::App a, C c, std::string folder) { return computer_forget_coding(a, *c, folder); }, app, state,
              Text{"folder"}),
      command("computer_trash", task,
              [](shell::App a, C c, std::vector<std::string> paths, std::optional<std::string> workspace) {
                return computer_trash(a, *c, paths, workspace);
              },
              app, state, Texts{"paths"}, MaybeText{"workspaceId"}),
      command("computer_move", task,
              [](shell::App a, C c, std::vector<std::string> paths, std::optional<std::string> to,
                 std::optional<std::string> workspace) { return computer_move(a, *c, paths, to, workspace); },
              app, state, Texts{"paths"}, MaybeText{"to"}, MaybeText{"workspaceId"}),
      command("computer_open_file", task,
              [](shell::App a, C c, S s, std::string path, std::optional<std::string> chosen) {
                // References go on from here, and the by-value c and s keep their objects alive
                // during the call; computer_open_app is handed the shared pointers themselves.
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

CommandRows workspace_folder_rows() {
  const AppHandle handle{"handle"};
  // In this set "state" names the Computer for computer_edit_file only; in the finder rows that
  // name belongs to the FinderState, and a Computer goes as "computer".
  const ComputerState state{"state"};
  return {
      command("computer_edit_file", task,
              [](shell::App a, C c, S s, std::shared_ptr<finder::FinderState> f, std::string path,
                 std::optional<std::string> workspace, std::optional<bool> asked, std::optional<std::string> chosen) {
                return computer_edit_file(a, *c, *s->frame_registry, *f, path, workspace, asked, chosen);
              },
              handle, state, State<Services>{"services"}, Places{"place"}, Text{"path"}, MaybeText{"workspaceId"},
              MaybeFlag{"asked"}, MaybeText{"app"}),
      command("finder_status", task,
              [](shell::App a, C c, std::shared_ptr<finder::FinderState> s) {
                return finder::finder_status(a.runtime(), *c, *s);
              },
              app, ComputerState{"computer"}, Places{"state"}),
      command("finder_set_enabled", now,
              [](C c, std::shared_ptr<finder::FinderState> s, bool enabled) {
                return finder::finder_set_enabled(*c, *s, enabled);
              },
              ComputerState{"computer"}, Places{"state"}, Flag{"enabled"}),
      command("finder_open", task,
              [](shell::App a, C c, S services, std::shared_ptr<finder::FinderState> s, std::string workspace,
                 std::optional<std::string> path) {
                return finder::finder_open(a.runtime(), *c, *services->frame_registry, *s, workspace, path);
              },
              app, ComputerState{"computer"}, State<Services>{"services"}, Places{"state"}, Text{"workspace"},
              MaybeText{"path"}),
      command("finder_drag", task,
              [](shell::App a, std::shared_ptr<shell::Window> w, std::shared_ptr<finder::FinderState> s,
                 std::string workspace, std::vector<std::string> places) {
                // The drag runner is made from the window the call came from, which is why this
                // row takes CallingWindow.
                return finder::finder_drag(a.runtime(), *s, workspace, places, finder::window_drag_runner(a, w));
              },
              app, CallingWindow{"window"}, Places{"state"}, Text{"workspace"}, Texts{"places"}),
  };
}

// The command table: the modules' row sets, one line each, in the order of the table.
CommandRows command_table(std::shared_ptr<const CommandContext> ctx) {
  // Only computer_rows takes the context, so ctx can be moved into it. A set's place here decides
  // where its rows stand in command_names and, should a name come twice, which row is found: the
  // index keeps the first.
  const std::vector<CommandRows> row_sets = {
      computer_rows(std::move(ctx)),
      approval_key::command_rows(),
      workspace_folder_rows(),
      notify::command_rows(),
      update::command_rows(),
      window::command_rows(),
      resident::command_rows(),
      links::command_rows(),
      downloads::command_rows(),
  };
  CommandRows table;
  for (const CommandRows& rows : row_sets) std::ranges::copy(rows, std::back_inserter(table));
  return table;
}

// Only the run is inside the try. The callers respond with the finished answer afterwards, so a
// throw while responding is not turned into a second answer. The exception's own text is dropped
// and the page gets the fixed sentence.
shell::Answer run_guarded(const shell::CommandRun& run, const shell::Invocation& inv) {
  try {
    return run(inv);
  } catch (const std::exception&) {
    return shell::Answer::failure("The command could not run on this computer.");
  }
}

}  // namespace

shell::CommandHandler invoke_dispatch(CommandContext context) {
  auto table = std::make_shared<const CommandRows>(
      command_table(std::make_shared<const CommandContext>(std::move(context))));
  // The keys view the rows' names and the values point at the rows themselves, so the table must
  // neither change nor go away while the index is in use. The handler therefore captures both.
  auto index = std::make_shared<std::unordered_map<std::string_view, const shell::CommandRow*>>();
  for (const auto& e : *table) index->emplace(e.name, &e);
  return [table, index](const shell::Invocation& inv) {
    auto it = index->find(inv.command);
    // False means that no row has this name. Nothing has been sent through respond at this point,
    // so the answer is still the caller's to give.
    if (it == index->end()) return false;
    const shell::CommandRow& entry = *it->second;
    if (entry.runs == Runs::inline_run) {
      inv.respond(run_guarded(entry.run, inv));
      return true;
    }
    // The task holds the table too, so a task still running at exit never outlives its command.
    inv.app.runtime().spawn([table, run = entry.run, inv](std::stop_token) { inv.respond(run_guarded(run, inv)); });
    // True says only that the command was found; whether it worked is told through respond.
    return true;
  };
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // A default context is enough, since the rows merely capture it and no command is run here. The
  // temporary table lives until the loop ends but the returned views live on, so a row's name has
  // to view text that outlives the table, as a string literal does.
  for (const auto& e : command_table(std::make_shared<const CommandContext>())) names.push_back(e.name);
  return names;
}

}  // namespace dovrik::computer::commands
