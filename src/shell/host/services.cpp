#include "shell/host/services.h"

#include <malloc.h>

#include <cstdlib>

#include "base/log.h"
#include "shell/host/dialogs.h"
#include "shell/host/local_socket.h"
#include "shell/host/login_item.h"
#include "platform/host/update_installer.h"
#include "shell/host/notifications.h"
#include "shell/host/quit_signals.h"
#include "shell/host/stack_thread.h"
#include "shell/host/tray.h"
#include "shell/host/web_view_windows.h"
#include "shell/host/window_host.h"

namespace dovrik::shell::host {

Services host_services(platform::Platform platform, base::Clock& clock) {
  Services s;
  s.clock = &clock;
  // With a display the windows are drawn and hold the pages; without one the socket stands in for the page.
  const char* display = std::getenv("DISPLAY");
  bool drawn = display != nullptr && *display != '\0';
  if (auto folder = platform.folders->runtime_folder())
    s.single_instance = std::make_shared<LocalSocket>(*folder, !drawn);
  else base::log_line("dovrik", "No runtime folder: a second start will not find this one.");
  if (auto config = platform.folders->roaming_app_data(); config && platform.programs)
    if (auto program = platform.programs->own_executable())
      s.login_item = std::make_shared<XdgLoginItem>(*config / "autostart", *program);
  s.update_installer = std::make_shared<platform::host::PrivateFileInstaller>(platform.work_folders);
  s.platform = std::move(platform);
  s.dialogs = std::make_shared<HostDialogs>();
  if (drawn) {
    auto windows = std::make_shared<WebViewWindows>(display);
    s.platform.drag_out = std::make_shared<WindowDragOut>(windows);
    s.windows = windows;
  } else {
    s.windows = std::make_shared<StateOnlyWindows>();
  }
  s.tray = std::make_shared<HostTray>();
  s.notifications = std::make_shared<HostNotifications>();
  s.quit_signals = std::make_shared<HostQuitSignals>();
  s.run_on_stack = shell::run_on_stack;
  // Worker threads share a few heaps: one heap per thread of a burst would stay in the process after it, each
  // holding the odd live allocation that keeps its pages. What is freed is handed back as idle workers end.
  ::mallopt(M_ARENA_MAX, 4);
  s.give_back_memory = [] { ::malloc_trim(0); };
  return s;
}

}  // namespace dovrik::shell::host
