#include "notify/command_rows.h"

#include "notify/notify.h"

namespace dovrik::notify {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::RefusedIn;
  using shell::Arg;
  return {
      shell::not_reached("notify_status", Runs::task, RefusedIn::error),
      shell::not_reached("notify", Runs::task, RefusedIn::error, shell::AppHandle{"app"}, shell::State<Notify>{"me"},
                         Arg<std::string>{"title"}, Arg<std::string>{"body"}, Arg<std::string>{"tag"},
                         Arg<std::optional<shell::TextMap>>{"open"}, Arg<std::optional<std::string>>{"level"}),
      shell::not_reached("notify_withdraw", Runs::inline_run, RefusedIn::value, Arg<std::vector<std::string>>{"tags"}),
  };
}

}  // namespace dovrik::notify
