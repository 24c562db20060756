#include <gtest/gtest.h>

#include "base/clock.h"
#include "context/site.h"
#include "shell/command_channel.h"
#include "startup/startup.h"
#include "support/fake_dialogs.h"
#include "support/fake_program_icon.h"
#include "support/running_program.h"
#include "support/test_app.h"

namespace dovrik::startup {
namespace {

// The page's calls pass through the real channel with the tables of the real context.
TEST(AccessThroughTheChannel, EachWindowAndOriginGetsExactlyItsCommands) {
  testing::TempHome home;
  base::FakeClock clock;
  auto dialogs = std::make_shared<testing::FakeDialogs>();
  testing::RunningProgram program(testing::test_services(home, clock, dialogs), {"dovrik"}, {},
                                  *context::app_context(testing::FakeProgramIcon{}));
  ASSERT_TRUE(program.built()) << program.build_error;
  install_access_check(*program.app);

  const std::string site = std::string(context::site_address());
  const std::string desktop = context::web_interface_address();
  std::string host = site.substr(site.find("://") + 3);
  struct Case {
    std::string window, page, command;
    bool allowed;
  } cases[] = {
      {"main", desktop, "computer_list", true},
      {"main", desktop, "computer_status", true},
      {"main", desktop, "resident_open", false},
      {"glance", desktop, "computer_status", false},
      {"glance", site + "/glance", "resident_status", true},
      {"main", "http://" + host + "/desktop", "computer_status", false},
      {"main", "https://evil." + host + "/desktop", "computer_status", false},
      {"main", "app://localhost/index.html", "computer_status", false},
      {"settings", desktop, "computer_status", false},
      {"main", desktop, "Computer_list", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.page + " " + c.command);
    shell::Answer answer =
        program.app->commands().invoke(c.window, c.page, c.command, base::Json::object()).get();
    bool refused = !answer.ok && answer.value == base::Json("Command " + c.command + " not allowed by ACL");
    EXPECT_EQ(!refused, c.allowed) << base::to_compact(answer.value);
  }
}

}  // namespace
}  // namespace dovrik::startup
