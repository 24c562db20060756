/*
 * Builds the table that ties command names to the notify functions. A row gives the name, the way
 * it runs, a lambda that forwards the call, and then the source of each lambda parameter, in the
 * order of the parameters.
 */
#include "notify/command_rows.h"

#include "notify/notify.h"

namespace dovrik::notify {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::Arg;
  const shell::AppHandle app{"app"};
  return {
      shell::command("notify_status", Runs::task, [](shell::App a) { return notify_status(a); }, app),
      shell::command("notify", Runs::task,
                     [](shell::App a, std::shared_ptr<Notify> me, std::string title, std::string body,
                        std::string tag, std::optional<shell::TextMap> open, std::optional<std::string> level) {
                       // `me` is the shared Notify state that holds the rate; `open` is the
                       // lambda's own copy, so it can be moved on.
                       return notify(a, *me, title, body, tag, std::move(open), level);
                     },
                     app, shell::State<Notify>{"me"}, Arg<std::string>{"title"}, Arg<std::string>{"body"},
                     Arg<std::string>{"tag"}, Arg<std::optional<shell::TextMap>>{"open"},
                     Arg<std::optional<std::string>>{"level"}),
      shell::command("notify_withdraw", Runs::inline_run,
                     [](shell::App a, std::vector<std::string> tags) { return withdraw_notifications(a, tags); },
                     app, Arg<std::vector<std::string>>{"tags"}),
  };
}

}  // namespace dovrik::notify
