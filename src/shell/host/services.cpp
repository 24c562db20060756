#include "shell/host/services.h"

#include "base/log.h"
#include "shell/host/dialogs.h"
#include "shell/host/local_socket.h"
#include "shell/host/quit_signals.h"
#include "shell/host/stack_thread.h"

namespace dovrik::shell::host {

Services host_services(platform::Platform platform, base::Clock& clock) {
  Services s;
  s.clock = &clock;
  if (auto folder = platform.folders->runtime_folder()) s.single_instance = std::make_shared<LocalSocket>(*folder);
  else base::log_line("dovrik", "No runtime folder: a second start will not find this one.");
  s.platform = std::move(platform);
  s.dialogs = std::make_shared<HostDialogs>();
  s.quit_signals = std::make_shared<HostQuitSignals>();
  s.run_on_stack = shell::run_on_stack;
  return s;
}

}  // namespace dovrik::shell::host
