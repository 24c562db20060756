#include "window/command_rows.h"

namespace dovrik::window {

shell::CommandRows command_rows() {
  using shell::Runs;
  using shell::RefusedIn;
  const shell::AppHandle app{"app"};
  constexpr Runs now = Runs::inline_run;
  return {
      shell::not_reached("window_status", now, RefusedIn::value, app),
      shell::not_reached("window_compact", now, RefusedIn::value, app),
      shell::not_reached("window_full", now, RefusedIn::value, app),
      shell::not_reached("window_pin", now, RefusedIn::value, app, shell::Arg<bool>{"on"}),
  };
}

}  // namespace dovrik::window
