/*
 * Checks the shell that the program is built on: state found by type, windows, events, the steps
 * of a run and deep links. A Builder collects state, plugins and a setup step; build() runs the
 * plugins and yields an App, and run() does the setup, works through posted jobs and ends with the
 * exit event. The fixture supplies fake dialogs and a fake window host, so no desktop is needed
 * and tests can ask the host what it was told.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/refusal.h"
#include "shell/plugins.h"
#include "shell/window.h"
#include "support/test_app.h"

namespace dovrik::shell {
namespace {

struct Counter {
  int value = 0;
};

class Shell : public ::testing::Test {
 protected:
  // The window host is replaced by the fixture's own, which the tests keep hold of to look into or
  // to make fail.
  std::expected<App, base::Refusal> build(Builder& b, std::vector<std::string> args = {"dovrik"},
                                          context::AppContext context = {}) {
    Services services = testing::test_services(home, clock, dialogs);
    services.windows = windows;
    return b.build(std::move(context), std::move(services), std::move(args));
  }
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<testing::FakeDialogs> dialogs = std::make_shared<testing::FakeDialogs>();
  std::shared_ptr<testing::FakeWindowHost> windows = std::make_shared<testing::FakeWindowHost>();
};

TEST_F(Shell, FindsManagedStateByTypeAndKeepsTheFirst) {
  Builder b;
  auto first = std::make_shared<Counter>(Counter{1});
  b.manage(first);
  auto app = build(b);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->state<Counter>(), first);
  // A second object of the same type is refused, not swapped in, so pointers handed out earlier
  // stay the right ones. A type that was not managed gives null.
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app->state<Counter>()->value, 1);
  EXPECT_EQ(app->state<std::string>(), nullptr);
  app->shutdown();
}

TEST_F(Shell, WindowsByLabelAndEventsToTheirPages) {
  Builder b;
  auto app = build(b);
  WindowSpec plan;
  plan.label = "main";
  plan.visible = false;
  auto main = app->build_window(plan);
  ASSERT_TRUE(main);
  // A label names one window; building it a second time fails and leaves the first in place.
  EXPECT_FALSE(app->build_window(plan));
  EXPECT_EQ(app->window("main"), *main);
  EXPECT_EQ(app->window("glance"), nullptr);
  EXPECT_FALSE((*main)->is_visible());

  std::vector<std::string> main_page, other_page, program;
  // The payload is appended as JSON text, which is why a plain string shows up in quotes in the
  // expected values.
  app->add_page("main", [&](std::string_view e, const base::Json& p) { main_page.push_back(std::string(e) + p.dump()); });
  auto other = app->add_page("glance", [&](std::string_view e, const base::Json&) { other_page.emplace_back(e); });
  app->listen("deep-link", [&](const base::Json& p) { program.push_back(p.get<std::string>()); });
  // An event sent by the app reaches the pages of all windows and the program's listeners; one
  // sent by a window reaches that window's page alone.
  app->emit("deep-link", "dovrik://x");
  (*main)->emit("window-shape", base::Json::object({{"compact", true}}));
  // add_page returned this handle. After the removal the second page misses update-ready, while
  // the first still gets it.
  app->remove_listener(other);
  app->emit("update-ready", "1.0.0");
  EXPECT_EQ(main_page, (std::vector<std::string>{R"(deep-link"dovrik://x")", R"(window-shape{"compact":true})",
                                                 R"(update-ready"1.0.0")"}));
  EXPECT_EQ(other_page, std::vector<std::string>{"deep-link"});
  EXPECT_EQ(program, std::vector<std::string>{"dovrik://x"});
  app->shutdown();
}

TEST_F(Shell, TheWindowHostOpensEachWindowAndSeesEveryChangeOfItsLook) {
  Builder b;
  auto app = build(b);
  WindowSpec plan;
  plan.label = "main";
  plan.visible = false;
  auto main = *app->build_window(plan);
  EXPECT_EQ(windows->opened(), std::vector<std::string>{"main"});
  // The plan was not visible, so the host starts from the default look with all flags off.
  EXPECT_EQ(windows->look("main"), WindowLook{});
  (void)main->show();
  (void)main->set_focus();
  EXPECT_EQ(windows->look("main"), (WindowLook{.visible = true, .focused = true}));
  (void)main->minimize();
  // Minimizing takes the focus away but leaves the window counted as visible.
  EXPECT_EQ(windows->look("main"), (WindowLook{.visible = true, .minimized = true}));
  (void)main->unminimize();
  (void)main->hide();
  EXPECT_EQ(windows->look("main"), WindowLook{});
  EXPECT_EQ(windows->look("main"), main->look());
  app->shutdown();
}

TEST_F(Shell, AWindowTheHostCannotOpenIsNotKept) {
  Builder b;
  auto app = build(b);
  // The host's text comes back as the error of build_window, and the label is not taken by the
  // failed window.
  windows->fail_with("no display");
  WindowSpec plan;
  plan.label = "main";
  auto main = app->build_window(plan);
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error(), "no display");
  EXPECT_EQ(app->window("main"), nullptr);
  app->shutdown();
}

TEST_F(Shell, BuildingNeedsEveryServiceOfTheDesktop) {
  Builder b;
  for (auto drop : std::vector<std::function<void(Services&)>>{[](Services& s) { s.windows = nullptr; },
                                                               [](Services& s) { s.tray = nullptr; },
                                                               [](Services& s) { s.notifications = nullptr; }}) {
    // Starts from a full set in each round, so exactly one service is missing and the refusal can
    // be put down to it.
    Services services = testing::test_services(home, clock, dialogs);
    drop(services);
    auto app = b.build({}, std::move(services), {"dovrik"});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "the shell is missing a service of this machine");
  }
}

TEST_F(Shell, RunsSetupThenPostedJobsOnTheLoopThenTheExitEvent) {
  std::vector<std::string> steps;
  Builder b;
  b.setup([&](const App& app) -> std::expected<void, base::Refusal> {
    steps.push_back("setup");
    // The job runs after setup has returned, so it keeps its own copy of the App handle. The order
    // of the steps shows that post only queues the job.
    app.post([&steps, app] {
      steps.push_back("job");
      // Ends the loop, and 3 becomes the result of run(); the exit event still follows.
      app.exit(3);
    });
    return {};
  });
  auto app = build(b);
  auto code = app->run([&](const App&, RunEvent) { steps.push_back("exit"); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(steps, (std::vector<std::string>{"setup", "job", "exit"}));
}

TEST_F(Shell, ASetupErrorEndsTheRunWithoutTheLoop) {
  Builder b;
  b.setup([](const App&) -> std::expected<void, base::Refusal> { return std::unexpected(base::Refusal("no tray")); });
  auto app = build(b);
  bool exit_seen = false;
  // A refused setup gives its text as the result of run(), and the exit handler is not called.
  EXPECT_EQ(app->run([&](const App&, RunEvent) { exit_seen = true; }), std::unexpected(std::string("no tray")));
  EXPECT_FALSE(exit_seen);
}

TEST_F(Shell, AnEndBeforeStartSkipsSetupLoopAndExitSteps) {
  Builder b;
  bool ran = false;
  b.plugin({"first", [](const App& app) -> std::expected<void, base::Refusal> {
              // Called while the app is being built: the later plugin is skipped, yet the build
              // succeeds, and run() returns the given code without doing anything else.
              app.end_before_start(0);
              return {};
            }});
  b.plugin({"second", [&](const App&) -> std::expected<void, base::Refusal> {
              ran = true;
              return {};
            }});
  b.setup([&](const App&) -> std::expected<void, base::Refusal> {
    ran = true;
    return {};
  });
  auto app = build(b);
  EXPECT_EQ(app->run([&](const App&, RunEvent) { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

TEST_F(Shell, APluginErrorFailsTheBuild) {
  Builder b;
  b.plugin({"broken",
            [](const App&) -> std::expected<void, base::Refusal> { return std::unexpected(base::Refusal("no way")); }});
  // The plugin's name is put in front of its message, so the failing one can be told from the
  // error.
  EXPECT_EQ(build(b).error(), "plugin broken: no way");
}

TEST_F(Shell, DeepLinksAreTheProgramAndOneUrlOfAClaimedScheme) {
  context::AppContext context;
  // The plugin takes the schemes it claims from this configuration.
  context.plugins = *base::parse_json_strict(R"({"deep-link":{"desktop":{"schemes":["dovrik"]},"mobile":[]}})");
  Builder b;
  b.plugin(deep_link_plugin());
  auto app = build(b, {"dovrik"}, context);
  std::vector<base::Json> raised;
  app->listen(std::string(kDeepLinkEvent), [&](const base::Json& urls) { raised.push_back(urls); });
  auto links = app->state<DeepLinks>();
  ASSERT_TRUE(links);
  links->handle_cli_args(*app, {"dovrik", "dovrik://auth/session?browser=firefox"});
  // The scheme is compared without regard to case and needs no slashes, and the URL is passed on
  // as it was written.
  links->handle_cli_args(*app, {"dovrik", "DOVRIK:open"});
  // None of these four raises an event: a scheme that is not claimed, two URLs at once, no URL,
  // and a scheme that merely begins like the claimed one. That leaves two events from six calls.
  links->handle_cli_args(*app, {"dovrik", "https://dovrik.com"});
  links->handle_cli_args(*app, {"dovrik", "dovrik://a", "dovrik://b"});
  links->handle_cli_args(*app, {"dovrik"});
  links->handle_cli_args(*app, {"dovrik", "dovrikx://a"});
  ASSERT_EQ(raised.size(), 2u);
  // The payload is a list, even though it holds a single URL.
  EXPECT_EQ(raised[0], base::Json::array({"dovrik://auth/session?browser=firefox"}));
  EXPECT_EQ(raised[1], base::Json::array({"DOVRIK:open"}));
  app->shutdown();
}

}  // namespace
}  // namespace dovrik::shell
