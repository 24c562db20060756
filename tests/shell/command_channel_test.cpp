/*
 * Sends page calls through the command channel of a built app and checks the answer each future
 * gives. The fixture's one handler answers `known` and declines other commands, and it counts its
 * calls, so a test can tell a refusal made before the handler from a call the handler declined.
 * The responder is tested alone, without an app.
 */
#include "shell/command_channel.h"

#include <gtest/gtest.h>

#include "shell/window.h"
#include "support/test_app.h"

namespace dovrik::shell {
namespace {

struct Seen {
  std::string window, page, command;
};

class Channel : public ::testing::Test {
 protected:
  Channel() {
    builder.invoke_handler([this](const Invocation& inv) {
      ++handled;
      // Declining without a response leaves the answer to the channel, which reports the command
      // as not found. The count above includes declined calls.
      if (inv.command != "known") return false;
      inv.respond(Answer::success(base::Json::object({{"from", inv.window->label()}})));
      return true;
    });
    app = *builder.build(context::AppContext{}, testing::test_services(home, clock, dialogs), {"dovrik"});
    WindowSpec main;
    main.label = "main";
    (void)app->build_window(main);
  }
  // This body runs before the members are destroyed, so the app shuts down while the home, clock
  // and dialogs it was built with still exist.
  ~Channel() override { app->shutdown(); }

  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<testing::FakeDialogs> dialogs = std::make_shared<testing::FakeDialogs>();
  Builder builder;
  std::optional<App> app;
  int handled = 0;
};

TEST_F(Channel, EveryCallPassesWithoutAnAccessCheck) {
  EXPECT_EQ(app->commands().invoke("main", "anything", "known", base::Json::object()).get(),
            Answer::success(base::Json::object({{"from", "main"}})));
  EXPECT_EQ(app->commands().invoke("main", "", "unknown", base::Json::object()).get(),
            Answer::failure("Command unknown not found"));
}

TEST_F(Channel, TheAccessCheckDecidesBeforeTheHandlerSeesTheCall) {
  std::vector<Seen> seen;
  app->commands().set_access_check([&](std::string_view w, std::string_view p, std::string_view c) {
    // The arguments are views, so they are copied to outlast the call.
    seen.push_back({std::string(w), std::string(p), std::string(c)});
    return p.starts_with("https://dovrik.com/");
  });
  EXPECT_EQ(app->commands().invoke("main", "app://localhost/index.html", "known", base::Json::object()).get(),
            Answer::failure("Command known not allowed by ACL"));
  // The handler does not know `nothing`, yet the page hears the ACL refusal and not `not found`,
  // so a refused page cannot learn which commands exist.
  EXPECT_EQ(app->commands().invoke("main", "app://localhost/index.html", "nothing", base::Json::object()).get(),
            Answer::failure("Command nothing not allowed by ACL"));
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(app->commands().invoke("main", "https://dovrik.com/desktop", "known", base::Json::object()).get().ok);
  EXPECT_EQ(handled, 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].window, "main");
  EXPECT_EQ(seen[2].page, "https://dovrik.com/desktop");
  EXPECT_EQ(seen[2].command, "known");
}

TEST_F(Channel, ACallFromAWindowThatIsNotThereIsAnswered) {
  EXPECT_EQ(app->commands().invoke("glance", "", "known", base::Json::object()).get(),
            Answer::failure("The window glance is not there."));
}

TEST(Responder, AnswersOnce) {
  std::vector<Answer> got;
  Responder r([&](Answer a) { got.push_back(a); });
  // Copies share one answered state: answering through `copy` marks `r` as answered too, and the
  // late failure is dropped.
  Responder copy = r;
  EXPECT_FALSE(r.answered());
  copy(Answer::success(1));
  r(Answer::failure("late"));
  EXPECT_TRUE(r.answered());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Answer::success(1));
}

}  // namespace
}  // namespace dovrik::shell
