#include "computer/commands/dispatch.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "approval_key/approval_key.h"
#include "computer/commands/arguments.h"
#include "computer/commands/open_commands.h"
#include "computer/commands/await_blocking.h"
#include "computer/commands/coding_commands.h"
#include "computer/commands/file_commands.h"
#include "computer/finder/finder.h"
#include "downloads/downloads.h"
#include "notify/notify.h"
#include "resident/resident.h"
#include "update/update.h"

namespace dovrik::computer::commands {
namespace {

enum class Runs { inline_run, task };

using Run = std::function<shell::Answer(const shell::Invocation&)>;

struct Entry {
  std::string_view name;
  Runs runs;
  Run run;
};

template <class T>
inline constexpr bool is_expected = false;
template <class V, class E>
inline constexpr bool is_expected<std::expected<V, E>> = true;

// A refusal fails the call with its text; the key program's commands fail with their own text.
std::string error_text(const base::Refusal& refusal) { return call_error(refusal); }
std::string error_text(std::string text) { return text; }

template <class R>
shell::Answer to_answer(R&& result) {
  using T = std::decay_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) return shell::Answer::failure(error_text(std::move(result.error())));
    if constexpr (std::is_void_v<typename T::value_type>) return shell::Answer::success(nullptr);
    else return shell::Answer::success(base::Json(std::move(*result)));
  } else {
    return shell::Answer::success(base::Json(std::forward<R>(result)));
  }
}

// Reads the arguments one by one in table order; the first that fails answers, and the body does not run.
template <class Body, class Done>
shell::Answer read_then_call(const shell::Invocation&, const Body& body, Done&& done) {
  using R = decltype(std::apply(body, std::move(done)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::move(done));
    return shell::Answer::success(nullptr);
  } else {
    return to_answer(std::apply(body, std::move(done)));
  }
}

template <class Body, class Done, class Wanted, class... Rest>
shell::Answer read_then_call(const shell::Invocation& inv, const Body& body, Done&& done, const Wanted& wanted,
                             const Rest&... rest) {
  auto value = read(inv, wanted);
  if (!value) return shell::Answer::failure(call_error(value.error()));
  return read_then_call(inv, body, std::tuple_cat(std::move(done), std::make_tuple(std::move(*value))), rest...);
}

template <class Body, class... Specs>
Entry command(std::string_view name, Runs runs, Body body, Specs... specs) {
  return {name, runs, [body, specs...](const shell::Invocation& inv) {
            return read_then_call(inv, body, std::tuple<>(), specs...);
          }};
}

// How a command whose body is not on this computer yet refuses: inside its value where the page reads a
// value, else as the call's error text.
enum class Refusal { value, error, null };

std::string not_reached_text(std::string_view name) {
  return fmt::format("Nothing was done: {} is not reached on this computer yet.", name);
}

template <class... Specs>
Entry not_reached(std::string_view name, Runs runs, Refusal refusal, Specs... specs) {
  return command(
      name, runs,
      [name, refusal](auto&&...) -> std::expected<base::Json, base::Refusal> {
        if (refusal == Refusal::null) return base::Json(nullptr);
        if (refusal == Refusal::error) return std::unexpected(base::Refusal(not_reached_text(name)));
        return command_answer(base::Refusal("no_means", not_reached_text(name)));
      },
      specs...);
}

using Text = Arg<std::string>;
using Flag = Arg<bool>;
using U32 = Arg<std::uint32_t>;
using MaybeText = Arg<std::optional<std::string>>;
using MaybeFlag = Arg<std::optional<bool>>;
using Texts = Arg<std::vector<std::string>>;
using MaybeTexts = Arg<std::optional<std::vector<std::string>>>;
using MaybeTextMap = Arg<std::optional<TextMap>>;
using ComputerState = State<Computer>;
using Places = State<finder::FinderState>;

// The key program of this run, found at the first approval-key command.
class KeysOfRun {
 public:
  approval_key::KeyCommands of(const shell::App& a) {
    std::call_once(once_, [&] { program_ = std::make_unique<approval_key::KeyProgram>(a.platform().processes); });
    return {*a.platform().folders, *a.platform().writes, *program_,
            [a](auto job) {
              using Result = decltype(job());
              return await_blocking(
                  a, std::move(job),
                  Result(std::unexpected(std::string("the key program's worker could not be joined"))));
            },
            a.platform().computer_name.get()};
  }

 private:
  std::once_flag once_;
  std::unique_ptr<approval_key::KeyProgram> program_;
};

std::vector<Entry> command_table(std::shared_ptr<const CommandContext> ctx) {
  auto keys = std::make_shared<KeysOfRun>();
  const AppHandle app{"app"};
  const AppHandle handle{"handle"};
  const ComputerState state{"state"};
  constexpr Runs now = Runs::inline_run;
  constexpr Runs task = Runs::task;
  using C = std::shared_ptr<Computer>;
  return {
      command("computer_status", now, [](C c) { return computer_status(*c); }, state),
      command("computer_pair", now,
              [ctx](C c, std::string token, std::string api, std::string user) {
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
              [](shell::App a, C c, std::string path, std::optional<std::string> chosen) {
                return computer_open_file(a, *c, path, chosen);
              },
              handle, state, Text{"path"}, MaybeText{"app"}),
      command("computer_open_app", task,
              [](shell::App a, C c, std::string name) { return computer_open_app(a, c, name); }, handle, state,
              Text{"name"}),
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
      command("approval_key_status", task,
              [keys](shell::App a, std::string user) { return approval_key::approval_key_status(keys->of(a), user); },
              app, Text{"user"}),
      command("approval_key_make", task,
              [keys](shell::App a, std::string user, std::string nonce) {
                return approval_key::approval_key_make(keys->of(a), user, nonce);
              },
              app, Text{"user"}, Text{"nonce"}),
      command("approval_key_keep", task,
              [keys](shell::App a, std::string user, std::optional<std::string> key) {
                return approval_key::approval_key_keep(keys->of(a), user, key);
              },
              app, Text{"user"}, MaybeText{"key"}),
      command("approval_key_remove", task,
              [keys](shell::App a, std::string user, std::string target, std::string nonce) {
                return approval_key::approval_key_remove(keys->of(a), user, target, nonce);
              },
              app, Text{"user"}, Text{"target"}, Text{"nonce"}),
      command("approval_key_sign", task,
              [keys](shell::App a, std::string user, std::string act) {
                return approval_key::approval_key_sign(keys->of(a), user, act);
              },
              app, Text{"user"}, Text{"act"}),
      not_reached("computer_edit_file", task, Refusal::error, handle, state, Places{"place"}, Text{"path"},
                  MaybeText{"workspaceId"}, MaybeFlag{"asked"}, MaybeText{"app"}),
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
              [](shell::App a, C c, std::shared_ptr<finder::FinderState> s, std::string workspace,
                 std::optional<std::string> path) { return finder::finder_open(a.runtime(), *c, *s, workspace, path); },
              app, ComputerState{"computer"}, Places{"state"}, Text{"workspace"}, MaybeText{"path"}),
      command("finder_drag", task,
              [](shell::App a, std::shared_ptr<shell::Window> w, std::shared_ptr<finder::FinderState> s,
                 std::string workspace, std::vector<std::string> places) {
                return finder::finder_drag(a.runtime(), *s, workspace, places, finder::window_drag_runner(a, w));
              },
              app, CallingWindow{"window"}, Places{"state"}, Text{"workspace"}, Texts{"places"}),
      not_reached("notify_status", task, Refusal::error),
      not_reached("notify", task, Refusal::error, app, State<notify::Notify>{"me"}, Text{"title"}, Text{"body"},
                  Text{"tag"}, MaybeTextMap{"open"}, MaybeText{"level"}),
      not_reached("notify_withdraw", now, Refusal::value, Texts{"tags"}),
      not_reached("update_check", task, Refusal::error, app),
      command("update_ready", now,
              [](std::shared_ptr<update::Pending> pending) {
                std::lock_guard lock(pending->lock);
                return pending->update ? base::Json(pending->update->version) : base::Json(nullptr);
              },
              State<update::Pending>{"pending"}),
      command("update_restart", now,
              [](shell::App a) -> std::expected<void, base::Refusal> {
                auto pending = a.state<update::Pending>();
                if (!pending) return std::unexpected(base::Refusal("no update is waiting"));
                std::lock_guard lock(pending->lock);
                if (!pending->update) return std::unexpected(base::Refusal("no update is waiting"));
                return std::unexpected(base::Refusal(not_reached_text("update_restart")));
              },
              app),
      not_reached("window_status", now, Refusal::value, app),
      not_reached("window_compact", now, Refusal::value, app),
      not_reached("window_full", now, Refusal::value, app),
      not_reached("window_pin", now, Refusal::value, app, Flag{"on"}),
      not_reached("resident_open", now, Refusal::value, app, Text{"surface"}, MaybeTextMap{"params"}),
      not_reached("resident_status", now, Refusal::value, app, State<resident::Resident>{"me"}),
      not_reached("resident_attention", now, Refusal::null, State<resident::Resident>{"me"}, U32{"needs"},
                  U32{"running"}, MaybeTexts{"lines"}),
      not_reached("resident_set_login", task, Refusal::error, app, Flag{"enabled"}),
      not_reached("links_open", now, Refusal::error, Text{"url"}),
      not_reached("download_reveal", now, Refusal::error, State<downloads::Saved>{"saved"}, Text{"id"}),
  };
}

shell::Answer run_guarded(const Run& run, const shell::Invocation& inv) {
  try {
    return run(inv);
  } catch (const std::exception&) {
    return shell::Answer::failure("The command could not run on this computer.");
  }
}

}  // namespace

shell::CommandHandler invoke_dispatch(CommandContext context) {
  auto table = std::make_shared<const std::vector<Entry>>(
      command_table(std::make_shared<const CommandContext>(std::move(context))));
  auto index = std::make_shared<std::unordered_map<std::string_view, const Entry*>>();
  for (const auto& e : *table) index->emplace(e.name, &e);
  return [table, index](const shell::Invocation& inv) {
    auto it = index->find(inv.command);
    if (it == index->end()) return false;
    const Entry& entry = *it->second;
    if (entry.runs == Runs::inline_run) {
      inv.respond(run_guarded(entry.run, inv));
      return true;
    }
    // The task holds the table too, so a task still running at exit never outlives its command.
    inv.app.runtime().spawn([table, run = entry.run, inv](std::stop_token) { inv.respond(run_guarded(run, inv)); });
    return true;
  };
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& e : command_table(std::make_shared<const CommandContext>())) names.push_back(e.name);
  return names;
}

}  // namespace dovrik::computer::commands
