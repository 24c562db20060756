/*
 * Lists the window commands the page can call, each passed on to its function in shape.h. They run
 * inline, and window_pin alone takes an argument from the page, the boolean "on".
 */
#include "window/command_rows.h"

#include "window/shape.h"

namespace dovrik::window {

shell::CommandRows command_rows() {
  using shell::Runs;
  const shell::AppHandle app{"app"};
  constexpr Runs now = Runs::inline_run;
  return {
      shell::command("window_status", now, [](shell::App a) { return window_status(a); }, app),
      shell::command("window_compact", now, [](shell::App a) { return window_compact(a); }, app),
      shell::command("window_full", now, [](shell::App a) { return window_full(a); }, app),
      shell::command("window_pin", now, [](shell::App a, bool on) { return window_pin(a, on); }, app,
                     shell::Arg<bool>{"on"}),
  };
}

}  // namespace dovrik::window
