#include "resident/command_rows.h"

#include "resident/resident.h"
#include "shell/tray.h"

namespace dovrik::resident {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::RefusedIn;
  using shell::Arg;
  const shell::AppHandle app{"app"};
  constexpr Runs now = Runs::inline_run;
  return {
      shell::not_reached("resident_open", now, RefusedIn::value, app, Arg<std::string>{"surface"},
                         Arg<std::optional<shell::TextMap>>{"params"}),
      shell::not_reached("resident_status", now, RefusedIn::value, app, shell::State<Resident>{"me"}),
      shell::command("resident_attention", now,
                     [](shell::App a, std::shared_ptr<Resident>, std::uint32_t needs, std::uint32_t running,
                        std::optional<std::vector<std::string>> lines) {
                       a.tray().show_attention({needs, running, lines.value_or(std::vector<std::string>())});
                     },
                     app, shell::State<Resident>{"me"}, Arg<std::uint32_t>{"needs"}, Arg<std::uint32_t>{"running"},
                     Arg<std::optional<std::vector<std::string>>>{"lines"}),
      shell::not_reached("resident_set_login", Runs::task, RefusedIn::error, app, Arg<bool>{"enabled"}),
  };
}

}  // namespace dovrik::resident
