// The program's entry: the desktop shell with This computer, until the member or the system quits it.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/unicode.h"
#include "computer/road/app_guards.h"
#include "platform/host/unicode_source.h"
#include "platform/platform.h"
#include "shell/host/quit_signals.h"
#include "shell/host/services.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  dovrik::shell::host::block_quit_signals();
  dovrik::base::set_unicode_source(dovrik::platform::host::unicode_from_module);
  std::vector<std::string> args(argv, argv + argc);
  dovrik::base::RealClock clock;
  const dovrik::platform::HostPolicy policy{&dovrik::computer::road::is_shell_or_interpreter};
  return dovrik::startup::main_entry(
      args, [&] { return dovrik::shell::host::host_services(dovrik::platform::host_platform(policy), clock); },
      [&] { return dovrik::platform::host_platform(policy); });
}
