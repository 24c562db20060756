/*
 * Checks that a click slot holds on to its first callback, and that a click on a notification
 * brings back the main window and reaches the pages as an event.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>

#include "notify/click_slot.h"
#include "shell/window.h"
#include "support/test_app.h"

namespace dovrik::notify {
namespace {

TEST(ClickSlot, KeepsTheFirstCallback) {
  int later_calls = 0;
  ClickSlot slot;
  slot.store([](const std::string&, const std::map<std::string, std::string>&) {});
  slot.store([&](const std::string&, const std::map<std::string, std::string>&) { ++later_calls; });
  auto kept = slot.callback();
  ASSERT_TRUE(kept);
  // This runs the first, empty callback; had the second replaced it, later_calls would be 1.
  kept("tag", {});
  EXPECT_EQ(later_calls, 0);
}

TEST(NotifyClick, AClickOnANotificationShowsTheMainWindowAndTellsThePages) {
  testing::TestApp t;
  t.app->manage(std::make_shared<ClickSlot>());
  auto main = t.app->window("main");
  (void)main->hide();
  (void)main->minimize();
  std::vector<std::string> seen;
  t.app->add_page("main", [&](std::string_view event, const base::Json& payload) {
    seen.push_back(std::string(event) + base::to_compact(payload));
  });
  // Until the handler is installed, a click finds nobody to take it and answers false.
  EXPECT_FALSE(t.notifications->click("x", {}));
  install_notify_click(*t.app);
  ASSERT_TRUE(t.notifications->click("inbox", {{"thread", "7"}}));
  EXPECT_EQ(seen, std::vector<std::string>{R"(notify-open{"tag":"inbox","open":{"thread":"7"}})"});
  EXPECT_EQ(main->look(), (shell::WindowLook{.visible = true, .focused = true}));
}

}  // namespace
}  // namespace dovrik::notify
