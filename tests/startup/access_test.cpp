/*
 * Drives the built program's command channel the way a page would, to pin down which window and
 * page address may call which command. The fixture builds the program over a temporary home and
 * fake services, then installs the access check before a test sends anything. The tests tell
 * outcomes apart by the answer's exact wording, so a changed message breaks them.
 */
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
class AccessThroughTheChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp here, so a program that was not built is never dereferenced
    // below.
    ASSERT_TRUE(program.built()) << program.build_error;
    install_access_check(*program.app);
  }

  // Home and clock stay above the program: members are built in declaration order, and its
  // services are made from both.
  testing::TempHome home;
  base::FakeClock clock;
  testing::RunningProgram program{testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>()),
                                  {"dovrik"},
                                  {},
                                  *context::app_context(testing::FakeProgramIcon{})};
};

TEST_F(AccessThroughTheChannel, EachWindowAndOriginGetsExactlyItsCommands) {
  const std::string site = std::string(context::site_address());
  const std::string desktop = context::web_interface_address();
  std::string host = site.substr(site.find("://") + 3);
  // Most refusals change one part of an allowed call: computer_status passes from main at the
  // desktop address, but not over http, from a subdomain or from another window.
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
      {"main", desktop, "plugin:window|set_title", false},
      {"glance", desktop, "plugin:window|inner_size", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.page + " " + c.command);
    shell::Answer answer =
        program.app->commands().invoke(c.window, c.page, c.command, base::Json::object()).get();
    // Only this exact refusal counts; a command that gets through and then fails on its empty
    // arguments still counts as allowed.
    bool refused = !answer.ok && answer.value == base::Json("Command " + c.command + " not allowed by ACL");
    EXPECT_EQ(!refused, c.allowed) << base::to_compact(answer.value);
  }
}

// A name that no command table knows is not found, from any window and page; only a known name meets the tables.
TEST_F(AccessThroughTheChannel, ANameNoTableKnowsIsNotFoundRatherThanRefused) {
  const std::string desktop = context::web_interface_address();
  for (std::string name : {"Computer_status", "computer_status ", "computer-status", "Computer_list",
                           "plugin:window|no_such", "plugin:nowhere|version", "plugin:window", ""}) {
    // The second page is refused for a known command in the test above, so "not found" from it
    // shows that the name is looked up first.
    for (std::string page : {desktop, std::string("app://localhost/index.html")}) {
      shell::Answer answer = program.app->commands().invoke("main", page, name, base::Json::object()).get();
      EXPECT_EQ(answer, shell::Answer::failure("Command " + name + " not found")) << name << " from " << page;
    }
  }
}

}  // namespace
}  // namespace dovrik::startup
