/*
 * Ties four command names to the resident functions. Each row gives how the command runs, the
 * function it calls and where the arguments come from: the app handle, shared state or a named
 * value of the request. Three rows run inline; resident_set_login is a task, because its question
 * to the member can stay open for up to 600 seconds.
 */
#include "resident/command_rows.h"

#include "resident/glance.h"
#include "resident/resident.h"
#include "resident/tray_task.h"

namespace dovrik::resident {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::Arg;
  const shell::AppHandle app{"app"};
  constexpr Runs now = Runs::inline_run;
  return {
      shell::command("resident_open", now,
                     [](shell::App a, std::string surface, std::optional<shell::TextMap> params) {
                       // A request without `params` is handled as one with an empty map, which
                       // passes the checks in resident_open.
                       return resident_open(a, surface, std::move(params).value_or(shell::TextMap()));
                     },
                     app, Arg<std::string>{"surface"}, Arg<std::optional<shell::TextMap>>{"params"}),
      shell::command("resident_status", now,
                     [](shell::App a, std::shared_ptr<Resident> me) {
                       // `login` is asked of the login facility on each call, while `shown` is the
                       // flag that start_resident clears when no tray icon could be built.
                       return base::Json{{"login", login_item_enabled(a)}, {"shown", me->shown}};
                     },
                     app, shell::State<Resident>{"me"}),
      shell::command("resident_attention", now,
                     [](shell::App a, std::shared_ptr<Resident> me, std::uint32_t needs, std::uint32_t running,
                        std::optional<std::vector<std::string>> lines) {
                       resident_attention(a, *me, needs, running, lines.value_or(std::vector<std::string>()));
                     },
                     app, shell::State<Resident>{"me"}, Arg<std::uint32_t>{"needs"}, Arg<std::uint32_t>{"running"},
                     Arg<std::optional<std::vector<std::string>>>{"lines"}),
      shell::command("resident_set_login", Runs::task,
                     [](shell::App a, bool enabled) { return resident_set_login(a, enabled); }, app,
                     Arg<bool>{"enabled"}),
  };
}

}  // namespace dovrik::resident
