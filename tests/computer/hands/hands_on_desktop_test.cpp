// The hands' presses against a real app on the desktop, whose controls come onto the bus only once pressed for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "computer/hands/figma_hand.h"
#include "computer/hands/office_hand.h"
#include "platform/host/automation.h"
#include "support/app_desktop.h"
#include "support/facility.h"

namespace dovrik::computer::hands {
namespace {

using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ProbeApp;

TEST(HandsOnDesktop, ControlsThatAPressBringsInAreFoundByTheNextLook) {
  AppDesktop& desktop = AppDesktop::get();
  if (!desktop.missing().empty()) {
    if (testing::under_ci()) FAIL() << desktop.missing();
    GTEST_SKIP() << desktop.missing();
  }
  ProbeApp app(desktop, {"--reveals"});
  ASSERT_TRUE(app.ready());
  platform::host::ModuleAutomation automation(desktop.display());
  struct Case {
    std::string name;
    std::function<PressFailure(AutomationSession&, base::Clock&, ControlId)> press;
  } cases[] = {{"the Office pane", press_office_button}, {"Figma's Development menu", open_figma_development_menu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    auto pressed = std::async(std::launch::async, [&]() -> PressFailure {
      auto session = automation.session();
      if (!session) return "no session";
      auto windows = session->process_elements(app.pid());
      if (windows.empty()) return "no window";
      return c.press(*session, clock, windows.front());
    });
    // The app answers in real time: the waits pass on the fake clock at the pace of the real one.
    while (pressed.wait_for(50ms) != std::future_status::ready)
      if (clock.waiting() > 0) clock.advance(50ms);
    EXPECT_EQ(pressed.get(), std::nullopt);
  }
  // One press opened the pane; a second would have closed it again.
  auto events = app.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "clicked dovrik"), 1);
  EXPECT_TRUE(app.saw("clicked Plugins", 0ms));
}

}  // namespace
}  // namespace dovrik::computer::hands
