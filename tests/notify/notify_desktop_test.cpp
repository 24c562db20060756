#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "startup/command_table.h"
#include "context/site.h"
#include "notify/click_slot.h"
#include "notify/notify.h"
#include "shell/host/notifications.h"
#include "shell/host/window_host.h"
#include "shell/window.h"
#include "support/desktop_daemons.h"
#include "support/facility.h"
#include "support/running_program.h"
#include "support/session_bus.h"
#include "support/test_app.h"
#include "support/x_display.h"

namespace dovrik::notify {
namespace {

using namespace std::chrono_literals;

// A display, a session bus and Debian's notification daemon of the test's own.
struct NotificationDesktop {
  testing::XDisplay display;
  testing::SessionBus bus;
  testing::TempHome home;
  std::optional<testing::NotificationDaemon> daemon;

  // What is missing for the daemon to serve; empty when it serves. With `markup` it reads bodies as markup.
  std::string missing(bool markup = true) {
    if (display.name().empty() || bus.address().empty()) return "no Xvfb or dbus-daemon";
    daemon.emplace(display.name(), bus.address(), home.path() / "daemon", markup);
    return daemon->serving() ? "" : "no dunst";
  }
};

base::Json invoke(const shell::App& app, const base::Json& args) {
  auto answer = app.commands().invoke("main", context::web_interface_address(), "notify", args);
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
  return answer.get().value;
}

// The program's notifications reach Debian's notification daemon on a session bus of the test's own, their titles
// as the plain text the service takes, and the daemon's own command picks their default action.
TEST(DesktopNotifications, ReachTheDaemonWithPlainTitlesAndTheirDefaultActionOpensMain) {
  NotificationDesktop desktop;
  if (std::string missing = desktop.missing(); !missing.empty()) SKIP_OR_FAIL_UNDER_CI(missing);
  testing::TempHome& home = desktop.home;
  testing::NotificationDaemon& daemon = *desktop.daemon;

  base::FakeClock clock;
  shell::Services services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
  services.notifications = std::make_shared<shell::host::HostNotifications>(desktop.bus.address());
  shell::Builder builder;
  builder.invoke_handler(startup::invoke_dispatch({}));
  auto app = builder.build(context::AppContext{}, std::move(services), {"dovrik"});
  ASSERT_TRUE(app);
  shell::WindowSpec plan;
  plan.label = "main";
  plan.visible = false;
  auto main = app->build_window(plan);
  ASSERT_TRUE(main);
  app->manage(std::make_shared<Notify>());
  app->manage(std::make_shared<ClickSlot>());
  install_notify_click(*app);
  std::mutex mutex;
  std::vector<std::string> seen;
  auto opened = std::make_shared<std::promise<void>>();
  app->add_page("main", [&, opened](std::string_view event, const base::Json& payload) {
    std::lock_guard lock(mutex);
    seen.push_back(std::string(event) + base::to_compact(payload));
    if (event == "notify-open") opened->set_value();
  });
  auto notify = [&] {
    base::Json args = {{"title", "A <b> & 'c'"}, {"body", ""}, {"tag", "t:1"}};
    auto answer = app->commands().invoke("main", "https://dovrik.com/desktop", "notify", args);
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get().value;
  };

  EXPECT_EQ(notify(), (base::Json{{"shown", true}}));
  auto shown = daemon.shown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"A <b> & 'c'", ""}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(notify(), (base::Json{{"shown", true}}));
  EXPECT_EQ(notify(), (base::Json{{"shown", false}, {"why", "limit"}}));
  EXPECT_EQ(daemon.shown(6).size(), 6u);

  ASSERT_TRUE(daemon.invoke_default());
  ASSERT_EQ(opened->get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ((*main)->look(), (shell::WindowLook{.visible = true, .focused = true}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, std::vector<std::string>{R"(notify-open{"tag":"t:1","open":{}})"});
  app->shutdown();
}

// A title is plain text to every service; a body is markup only to a service that says it reads it so.
TEST(DesktopNotifications, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "markup" : "plain");
    NotificationDesktop desktop;
    if (std::string missing = desktop.missing(markup); !missing.empty()) SKIP_OR_FAIL_UNDER_CI(missing);
    shell::host::HostNotifications notifications(desktop.bus.address());
    ASSERT_TRUE(notifications.show({"Tom & Ann <3", "x < y & <i>z</i>", "t", {}, false}));
    auto shown = desktop.daemon->shown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Tom & Ann <3");
    EXPECT_EQ(shown[0].second, markup ? "x &lt; y &amp; &lt;i&gt;z&lt;/i&gt;" : "x < y & <i>z</i>");
  }
}

// Without a display no window is drawn, so the main window that the start-up showed is in front of nobody: the
// member gets the notifications.
TEST(DesktopNotifications, WithoutADisplayTheUndrawnMainWindowIsNotInFront) {
  NotificationDesktop desktop;
  if (std::string missing = desktop.missing(); !missing.empty()) SKIP_OR_FAIL_UNDER_CI(missing);
  base::FakeClock clock;
  shell::Services services = testing::test_services(desktop.home, clock, std::make_shared<testing::FakeDialogs>());
  services.windows = std::make_shared<shell::host::StateOnlyWindows>();
  services.notifications = std::make_shared<shell::host::HostNotifications>(desktop.bus.address());
  testing::RunningProgram program(std::move(services), {"dovrik"});
  ASSERT_TRUE(program.built()) << program.build_error;
  auto main = program.app->window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->look(), (shell::WindowLook{.visible = true, .focused = true}));
  EXPECT_EQ(invoke(*program.app, {{"title", "Done"}, {"body", "The report is ready"}, {"tag", "t"}}),
            (base::Json{{"shown", true}}));
  auto shown = desktop.daemon->shown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Done");
}

// A click can come as the program ends: the handler then lets go of the last handle to the notifications on the
// bus's own thread, which must not wait for itself.
TEST(DesktopNotifications, AClickThatDropsTheirLastHandleEndsThemOnTheBusThread) {
  NotificationDesktop desktop;
  if (std::string missing = desktop.missing(); !missing.empty()) SKIP_OR_FAIL_UNDER_CI(missing);
  testing::NotificationDaemon& daemon = *desktop.daemon;

  auto held = std::make_shared<shell::host::HostNotifications>(desktop.bus.address());
  std::promise<void> ended;
  held->on_click([&](const std::string&, const std::map<std::string, std::string>&) {
    held.reset();
    ended.set_value();
  });
  ASSERT_TRUE(held->show({"t", "", "tag", {}, false}));
  ASSERT_EQ(daemon.shown(1).size(), 1u);
  ASSERT_TRUE(daemon.invoke_default());
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DesktopNotifications, WithoutAServiceTheyAreUnavailable) {
  testing::TempHome home;
  shell::host::HostNotifications none("unix:path=" + (home.path() / "no-bus").string());
  EXPECT_EQ(none.allowed(), shell::NotificationsAllowed::unavailable);
  EXPECT_FALSE(none.show({"t", "", "tag", {}, false}));
}

}  // namespace
}  // namespace dovrik::notify
