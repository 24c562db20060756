/*
 * Puts together a whole shell application for one test, on a temporary home and fakes of the
 * desktop, and sends it commands as its window would. The constructor builds the app, opens the
 * window `main`, then opens the computer and registers it and its services with the app. Each step
 * that can fail there throws, and so does a call that gets no answer in time.
 */
#include "support/test_app.h"

#include <stdexcept>

#include "startup/command_table.h"
#include "computer/services.h"
#include "platform/host/update_installer.h"
#include "shell/host/login_item.h"
#include "shell/window.h"
#include "startup/services.h"

namespace dovrik::testing {

shell::Services test_services(const TempHome& home, base::Clock& clock, std::shared_ptr<shell::Dialogs> dialogs) {
  shell::Services s;
  // Only the address is kept, so the clock must outlive the application.
  s.clock = &clock;
  s.platform = home.platform;
  s.dialogs = std::move(dialogs);
  s.windows = std::make_shared<FakeWindowHost>();
  s.tray = std::make_shared<FakeTray>();
  s.notifications = std::make_shared<FakeNotifications>();
  s.login_item = std::make_shared<shell::host::XdgLoginItem>(home.path() / ".config" / "autostart",
                                                             home.path() / "bin" / "dovrik");
  s.update_installer = std::make_shared<platform::host::PrivateFileInstaller>(home.platform.work_folders);
  return s;
}

TestApp::TestApp(computer::commands::CommandContext context) {
  shell::Builder builder;
  builder.invoke_handler(startup::invoke_dispatch(std::move(context)));
  shell::Services services = test_services(home, clock, dialogs);
  // Replaces the fakes just made by the members, so that a test looks at the same objects the
  // application uses.
  services.windows = windows;
  services.tray = tray;
  services.notifications = notifications;
  auto built = builder.build(context::AppContext{}, std::move(services), {"dovrik"});
  if (!built) throw std::runtime_error(built.error().sentence);
  app = *built;
  shell::WindowSpec main;
  main.label = "main";
  main.url = "https://dovrik.com/desktop";
  if (!app->build_window(main)) throw std::runtime_error("no main window");
  computer = computer::open_computer(home.platform, clock);
  app->manage(computer);
  computer_services = std::make_shared<computer::Services>(startup::make_services(*computer));
  app->manage(computer_services);
}

// Runs before the members are destroyed, so the home and the clock still exist during the
// shutdown.
TestApp::~TestApp() { app->shutdown(); }

std::future<shell::Answer> TestApp::invoke(const std::string& command, base::Json args, const std::string& window) {
  return app->commands().invoke(window, "https://dovrik.com/desktop", command, std::move(args));
}

shell::Answer TestApp::call(const std::string& command, base::Json args, std::chrono::milliseconds limit) {
  auto answer = invoke(command, std::move(args));
  if (answer.wait_for(limit) != std::future_status::ready) throw std::runtime_error(command + " did not answer");
  return answer.get();
}

}  // namespace dovrik::testing
