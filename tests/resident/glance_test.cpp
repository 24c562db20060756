/*
 * Checks where the glance window is put and how tray clicks open and close it. Position is tested
 * first as plain arithmetic in glance_position, then again through on_tray_click on an app with
 * fake windows and a clock that moves when told to. The click tests share one hidden glance
 * window, made after the notes are loaded, and send it presses, releases and double clicks. The
 * last tests cover a click that has to make the window first, and the resident_open call, which
 * swaps the glance for the main window and tells the pages.
 */
#include "resident/glance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "resident/resident.h"
#include "support/test_app.h"

namespace dovrik::resident {
namespace {

using namespace std::chrono_literals;
using Click = shell::TrayClick;

// Worked example: the icon's centre is 1800 + 12 = 1812, and half of the 380 width to its left
// gives 1622. The monitor allows at most 1920 - 380 - 6 = 1534, so that wins. The top is 1040 -
// 540 - 6 = 494. With the taskbar at the top the same sum is negative and is held to 6.
TEST(GlancePosition, CentredAboveTheIconAndHeldToItsMonitor) {
  struct Case {
    const char* what;
    double scale;
    std::optional<shell::IconRect> icon;
    std::optional<ScreenRect> monitor, work_area;
    std::optional<std::pair<int, int>> at;
  };
  const ScreenRect full_hd{0, 0, 1920, 1080};
  // In the 150 % case the icon is in logical units, marked by the false, and is scaled first: 1200
  // becomes 1800 and 700 becomes 1050. The gap of 6 grows to 9, so the top is 1050 - 810 - 9 =
  // 231. A monitor without an icon or a work area gives no position.
  const Case cases[] = {
      {"the worked example", 1, shell::IconRect{1800, 1040, 24, 24}, full_hd, {}, std::pair{1534, 494}},
      {"no monitor holds it", 1, shell::IconRect{1800, 1040, 24, 24}, {}, {}, std::pair{1622, 494}},
      {"taskbar at the top", 1, shell::IconRect{1800, 0, 24, 24}, full_hd, {}, std::pair{1534, 6}},
      {"logical rectangle at 150 %", 1.5, shell::IconRect{1200, 700, 16, 16, false},
       ScreenRect{0, 0, 2880, 1620}, {}, std::pair{1527, 231}},
      {"no icon place: the work area's corner", 1, {}, {}, ScreenRect{0, 0, 1920, 1040}, std::pair{1534, 494}},
      {"neither", 1, {}, full_hd, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The window's outer size is in physical pixels, so at 150 % it is 570 by 810.
    shell::Size outer{kGlanceSize.width * c.scale, kGlanceSize.height * c.scale};
    EXPECT_EQ(glance_position(c.scale, c.icon, outer, c.monitor, c.work_area), c.at) << c.what;
  }
  // While the window's own size is unknown no position can be worked out, even with an icon and a
  // monitor.
  EXPECT_EQ(glance_position(1, shell::IconRect{1, 1, 1, 1}, std::nullopt, full_hd, {}), std::nullopt);
}

// Starts each test with a glance window that exists but is hidden.
class GlanceClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    load_resident_notes(*t.app);
    glance = make_glance_window(*t.app);
    ASSERT_TRUE(glance);
    EXPECT_FALSE(glance->is_visible());
  }
  // Sends one left-button event without an icon place.
  void left(Click::Kind kind, bool up) { on_tray_click(*t.app, Click{kind, Click::Button::left, up, {}}); }
  // One click as the tray reports it, a press and then a release. Both reach on_tray_click, so a
  // press that also toggled the window would undo the release.
  void single() {
    left(Click::Kind::click, false);
    left(Click::Kind::click, true);
  }
  testing::TestApp t;
  std::shared_ptr<shell::Window> glance;
};

TEST_F(GlanceClicks, AClickOpensItFocusedAndTheNextClosesIt) {
  // The start page opens the site's "/glance", as the main window's opens "/desktop".
  EXPECT_EQ(glance->url(), "app://localhost/index.html");
  ASSERT_FALSE(glance->init_scripts().empty());
  EXPECT_EQ(glance->init_scripts()[0], R"(window.__DOVRIK_APP_URL__ = "https://dovrik.com/glance";)");
  EXPECT_EQ(glance->inner_size(), kGlanceSize);
  single();
  EXPECT_EQ(glance->look(), (shell::WindowLook{.visible = true, .focused = true}));
  single();
  EXPECT_FALSE(glance->is_visible());
}

TEST_F(GlanceClicks, EachShowingPlacesItAboveTheClickedIconOrBesideTheWorkAreasCorner) {
  struct Case {
    const char* what;
    std::optional<shell::Monitor> monitor;
    std::optional<shell::PhysicalRect> work_area;
    shell::PhysicalSize size;
    std::optional<shell::IconRect> icon;
    shell::PhysicalPosition at;
  };
  // The free area ends at 1040, 40 above the monitor's bottom edge. The click point at 1070 gives
  // a top of 1070 - 540 - 6 = 524 and so a bottom of 1064, below the free area: with an icon place
  // the window is held to the monitor, and the work area matters just when there is none.
  const shell::Monitor full_hd{{1920, 1080}, {0, 0}, 1};
  const shell::PhysicalRect free_area{{0, 0}, {1920, 1040}};
  const Case cases[] = {
      {"held to the icon's monitor", full_hd, free_area, {380, 540}, shell::IconRect{1800, 1040, 24, 24}, {1534, 494}},
      {"the click point stands in for the icon", full_hd, free_area, {380, 540}, shell::IconRect{1000, 1070, 0, 0},
       {810, 524}},
      {"a point on no monitor is not held", full_hd, {}, {380, 540}, shell::IconRect{2500, 1040, 24, 24},
       {2322, 494}},
      {"a logical rectangle at 150 %", shell::Monitor{{2880, 1620}, {0, 0}, 1.5}, {}, {570, 810},
       shell::IconRect{1200, 700, 16, 16, false}, {1527, 231}},
      {"no icon place", full_hd, free_area, {380, 540}, {}, {1534, 494}},
      {"neither: it stays", full_hd, {}, {380, 540}, {}, {7, 7}},
  };
  for (const auto& c : cases) {
    t.windows->set_monitor(c.monitor);
    t.windows->set_work_area(c.work_area);
    // Each case begins hidden at 7, 7. Hidden, so that the click shows the window instead of
    // closing it, and at 7, 7, so that a window left in place can be told from one that was moved.
    t.windows->place("glance", {c.size, {7, 7}, false});
    (void)glance->hide();
    on_tray_click(*t.app, Click{Click::Kind::click, Click::Button::left, true, c.icon});
    EXPECT_TRUE(glance->is_visible()) << c.what;
    EXPECT_EQ(t.windows->frame("glance").place, c.at) << c.what;
  }
}

// Clicking the icon takes the focus from an open glance, which hides it before the click arrives.
// For 350 ms after that a click is taken as the one that closed it, or the window would come
// straight back.
TEST_F(GlanceClicks, TheClickThatTookItsFocusDoesNotBringItBack) {
  single();
  glance->raise_event(shell::WindowEvent::unfocused);
  EXPECT_FALSE(glance->is_visible());
  t.clock.advance(349ms);
  single();
  EXPECT_FALSE(glance->is_visible());
  // At 349 ms the click is still swallowed and at 350 ms it opens the window, so the swallowed
  // click did not start the wait anew.
  t.clock.advance(1ms);
  single();
  EXPECT_TRUE(glance->is_visible());
}

TEST_F(GlanceClicks, ADoubleClickOpensTheMainWindowInstead) {
  auto main = t.app->window("main");
  (void)main->hide();
  // The first click opens the glance, and the double click then has to close it and show the main
  // window. The release that follows belongs to the same double click and must not open the glance
  // again.
  left(Click::Kind::click, false);
  left(Click::Kind::click, true);
  left(Click::Kind::double_click, true);
  left(Click::Kind::click, true);
  EXPECT_FALSE(glance->is_visible());
  EXPECT_EQ(main->look(), (shell::WindowLook{.visible = true, .focused = true}));
}

TEST_F(GlanceClicks, TheRightButtonLeavesItAlone) {
  on_tray_click(*t.app, Click{Click::Kind::click, Click::Button::right, true, {}});
  EXPECT_FALSE(glance->is_visible());
}

TEST(GlanceWindow, AClickMakesItWhenItIsMissing) {
  testing::TestApp t;
  load_resident_notes(*t.app);
  // The place expected at the end depends on this monitor: without one the window would stand at
  // 1622 instead of 1534.
  t.windows->set_monitor(shell::Monitor{{1920, 1080}, {0, 0}, 1});
  on_tray_click(*t.app, Click{Click::Kind::click, Click::Button::left, true, shell::IconRect{1800, 1040, 24, 24}});
  std::shared_ptr<shell::Window> glance;
  // The window is made after on_tray_click has returned, so the test waits up to 2 seconds for it
  // to exist, and then as long again for it to show.
  for (int i = 0; i < 200 && !(glance = t.app->window("glance")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(glance);
  for (int i = 0; i < 200 && !glance->is_visible(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(glance->is_focused());
  // Placed by the click that made it.
  EXPECT_EQ(t.windows->frame("glance").place, (shell::PhysicalPosition{1534, 494}));
}

TEST(ResidentOpen, BringsTheMainWindowToASurfaceAndTellsThePages) {
  testing::TestApp t;
  load_resident_notes(*t.app);
  auto glance = make_glance_window(*t.app);
  (void)glance->show();
  auto main = t.app->window("main");
  (void)main->hide();
  std::vector<std::string> seen;
  // Records what the main page is told, name and payload in one string, so that number and content
  // can both be checked.
  t.app->add_page("main", [&](std::string_view event, const base::Json& payload) {
    seen.push_back(std::string(event) + base::to_compact(payload));
  });
  EXPECT_EQ(t.call("resident_open", {{"surface", "inbox"}}).value, (base::Json{{"ok", true}}));
  // The call gave no params, yet the page gets an empty object and need not handle a missing one.
  EXPECT_EQ(seen, std::vector<std::string>{R"(resident-open{"surface":"inbox","params":{}})"});
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(glance->is_visible());

  (void)main->hide();
  // The main window is hidden again first, so a refused call that still showed it would be
  // noticed. Refused are an empty name, one of 41 characters, one with a dot or a space, a
  // parameter key with a colon or of 33 characters, and a value of 201 characters or with a
  // newline.
  const base::Json bad[] = {
      {{"surface", ""}},
      {{"surface", std::string(41, 's')}},
      {{"surface", "a.b"}},
      {{"surface", "a b"}},
      {{"surface", "s"}, {"params", {{"a:b", "v"}}}},
      {{"surface", "s"}, {"params", {{std::string(33, 'k'), "v"}}}},
      {{"surface", "s"}, {"params", {{"k", std::string(201, 'v')}}}},
      {{"surface", "s"}, {"params", {{"k", "a\nb"}}}},
  };
  for (const auto& args : bad) EXPECT_EQ(t.call("resident_open", args).value, (base::Json{{"ok", false}})) << args;
  // The count is still the one from the good call: a refused request reaches no page.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(main->is_visible());
  // 200 characters is the longest value that passes.
  EXPECT_EQ(t.call("resident_open", {{"surface", "s"}, {"params", {{"k", std::string(200, 'v')}}}}).value["ok"], true);
}

}  // namespace
}  // namespace dovrik::resident
