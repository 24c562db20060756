#pragma once
// An application of the shell for one test: a temporary home, a fake clock and fake dialogs, the command
// dispatch, the window `main` and This computer.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "computer/commands/settings_commands.h"
#include "computer/computer.h"
#include "computer/services.h"
#include "shell/app.h"
#include "shell/command_channel.h"
#include "support/fake_dialogs.h"
#include "support/fake_notifications.h"
#include "support/fake_tray.h"
#include "support/fake_window_host.h"
#include "support/temp_home.h"

namespace dovrik::testing {

class TestApp {
 public:
  explicit TestApp(computer::commands::CommandContext context = {});
  ~TestApp();

  std::future<shell::Answer> invoke(const std::string& command, base::Json args = base::Json::object(),
                                    const std::string& window = "main");
  // Invokes and waits (in real time, at most `limit`) for the answer.
  shell::Answer call(const std::string& command, base::Json args = base::Json::object(),
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

  computer::Config settings() const { return computer->config_snapshot(); }

  TempHome home;
  base::FakeClock clock;
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeWindowHost> windows = std::make_shared<FakeWindowHost>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::optional<shell::App> app;
  std::shared_ptr<computer::Computer> computer;
  std::shared_ptr<computer::Services> computer_services;
};

// Services for an application in a test: the home's platform, the clock, the dialogs and fakes of the
// desktop; no host parts.
shell::Services test_services(const TempHome& home, base::Clock& clock, std::shared_ptr<shell::Dialogs> dialogs);

}  // namespace dovrik::testing
