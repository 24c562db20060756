// The main window's shapes over a window host whose screen the test sets.
#include "window/shape.h"

#include <gtest/gtest.h>

#include "shell/window.h"
#include "support/test_app.h"

namespace dovrik::window {
namespace {

using shell::Answer;
using testing::FakeWindowHost;

base::Json parse(const std::string& text) { return *base::parse_json_strict(text); }

// Sets up a full, unpinned main window of 1280 by 860 at (100, 50) and records each "window-shape"
// event as JSON text, in order. No monitor is set until a test calls screen(); one test below
// depends on that.
class Shapes : public ::testing::Test {
 protected:
  Shapes() {
    t.app->manage(std::make_shared<Shape>(ShapeKind::full));
    t.app->manage(std::make_shared<Pinned>());
    t.windows->place("main", {{1280, 860}, {100, 50}, false});
    t.app->listen("window-shape", [this](const base::Json& p) { events.push_back(base::to_compact(p)); });
  }
  void screen(std::uint32_t width, std::int32_t x, double scale) {
    t.windows->set_monitor(shell::Monitor{{width, 1440}, {x, 0}, scale});
  }
  // The outer answer must succeed even when a command turns a request down; the refusal is in the
  // JSON's own "ok" and "error".
  std::string call(const std::string& command, const std::string& args = "{}") {
    Answer a = t.call(command, parse(args));
    EXPECT_TRUE(a.ok) << command;
    return base::to_compact(a.value);
  }
  FakeWindowHost::Frame main() const { return t.windows->frame("main"); }

  testing::TestApp t;
  std::vector<std::string> events;
};

TEST_F(Shapes, EveryRunStartsFullAndUnpinned) {
  EXPECT_EQ(call("window_status"), R"({"compact":false,"pinned":false})");
}

struct PlaceCase {
  std::uint32_t width;
  std::int32_t left;
  double scale;
  std::uint32_t compact_width;
  std::int32_t x;
};

// The compact width is 400 times the scale, set 12 times the scale from the right edge: at 1.5,
// 600 and 18, so x = 2560 - 600 - 18 = 1942. At 1.125 the 13.5 margin rounds to 14, giving 2096. A
// second screen adds its left edge: 1920 + 1920 - 400 - 12 = 3428. A screen 300 wide leaves 300 -
// 24 = 276 between two margins, and one of 20 falls back to width 1, at 20 - 1 - 12 = 7.
TEST(CompactPlace, FollowsTheScreenItsScaleAndItsEdges) {
  const std::vector<PlaceCase> cases = {
      {1920, 0, 1, 400, 1508},  {2560, 0, 1.5, 600, 1942}, {2560, 0, 1.25, 500, 2045},
      {2560, 0, 1.125, 450, 2096}, {1920, 1920, 1, 400, 3428}, {300, 0, 1, 276, 12},
      {20, 0, 1, 1, 7},
  };
  for (const auto& c : cases) {
    auto place = compact_place(shell::Monitor{{c.width, 1000}, {c.left, 0}, c.scale});
    EXPECT_EQ(place.width, c.compact_width) << c.width << " at " << c.scale;
    EXPECT_EQ(place.x, c.x) << c.width << " at " << c.scale;
  }
  // The result is held to the 32-bit unsigned range: below zero gives 0, too large gives 2^32 - 1.
  EXPECT_EQ(physical(-3, 1), 0u);
  EXPECT_EQ(physical(1e12, 10), 4294967295u);
}

TEST_F(Shapes, CompactOnAWideScaledScreenMovesTheWindowAndFullRestoresIt) {
  screen(2560, 0, 1.5);
  EXPECT_EQ(call("window_compact"), R"({"ok":true,"compact":true,"pinned":false})");
  EXPECT_EQ(main().size, (shell::PhysicalSize{600, 860}));
  EXPECT_EQ(main().place, (shell::PhysicalPosition{1942, 50}));
  EXPECT_FALSE(main().above);
  EXPECT_EQ(events, (std::vector<std::string>{R"({"compact":true,"pinned":false})"}));
  // A second compact keeps the first frame and tells nothing.
  EXPECT_EQ(call("window_compact"), R"({"ok":true,"compact":true,"pinned":false})");
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(call("window_full"), R"({"ok":true,"compact":false,"pinned":false})");
  // The frame saved by the first compact comes back. Had the second one saved again, this would be
  // 600 by 860 at x = 1942.
  EXPECT_EQ(main().size, (shell::PhysicalSize{1280, 860}));
  EXPECT_EQ(main().place, (shell::PhysicalPosition{100, 50}));
  EXPECT_EQ(events.back(), R"({"compact":false,"pinned":false})");
  EXPECT_EQ(call("window_full"), R"({"ok":true,"compact":false,"pinned":false})");
  EXPECT_EQ(events.size(), 2u);
}

// The pin is a remembered wish, apart from the window's layer: the window is above others just
// when it is both pinned and compact. Each of the five calls changes the state, so five events
// follow.
TEST_F(Shapes, ThePinKeepsOnlyACompactWindowOnTop) {
  screen(1920, 0, 1);
  EXPECT_EQ(call("window_pin", R"({"on":true})"), R"({"ok":true,"compact":false,"pinned":true})");
  EXPECT_FALSE(main().above);
  EXPECT_EQ(call("window_compact"), R"({"ok":true,"compact":true,"pinned":true})");
  EXPECT_TRUE(main().above);
  EXPECT_EQ(call("window_pin", R"({"on":false})"), R"({"ok":true,"compact":true,"pinned":false})");
  EXPECT_FALSE(main().above);
  EXPECT_EQ(call("window_pin", R"({"on":true})"), R"({"ok":true,"compact":true,"pinned":true})");
  EXPECT_EQ(call("window_full"), R"({"ok":true,"compact":false,"pinned":true})");
  EXPECT_FALSE(main().above);
  EXPECT_EQ(events, (std::vector<std::string>{R"({"compact":false,"pinned":true})", R"({"compact":true,"pinned":true})",
                                              R"({"compact":true,"pinned":false})", R"({"compact":true,"pinned":true})",
                                              R"({"compact":false,"pinned":true})"}));
}

// A hidden window isn't an error: the answer is ok with compact still false. Once shown, with no
// monitor set in this test, the same call fails. Neither sends an event or changes the size.
TEST_F(Shapes, AHiddenWindowOrOneOnNoScreenStaysFull) {
  (void)t.app->window("main")->hide();
  EXPECT_EQ(call("window_compact"), R"({"ok":true,"compact":false,"pinned":false})");
  (void)t.app->window("main")->show();
  EXPECT_EQ(call("window_compact"),
            R"({"ok":false,"compact":false,"pinned":false,"error":"There is no screen to place it on."})");
  EXPECT_EQ(main().size, (shell::PhysicalSize{1280, 860}));
  EXPECT_TRUE(events.empty());
}

TEST_F(Shapes, ARefusedRequestLeavesTheShapeFullAndSaysWhy) {
  screen(1920, 0, 1);
  t.windows->refuse("set_outer_position", "the window manager said no");
  EXPECT_EQ(call("window_compact"),
            R"({"ok":false,"compact":false,"pinned":false,"error":"the window manager said no"})");
  t.windows->refuse("set_outer_position", "");
  // The request for the layer is made even while the window is full, so its refusal shows up here.
  // The pin stays on all the same, but no event tells of it.
  t.windows->refuse("set_always_on_top", "no layers here");
  EXPECT_EQ(call("window_pin", R"({"on":true})"),
            R"({"ok":false,"compact":false,"pinned":true,"error":"no layers here"})");
  EXPECT_TRUE(events.empty());
}

TEST(ShapesWithoutMain, AnswerThatTheWindowIsNotThereAndChangeNothing) {
  testing::TempHome home;
  base::FakeClock clock;
  auto app = shell::Builder().build(context::AppContext{},
                                    testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>()),
                                    {"dovrik"});
  ASSERT_TRUE(app);
  app->manage(std::make_shared<Shape>(ShapeKind::full));
  app->manage(std::make_shared<Pinned>());
  // One text fits all three calls: the refused window_pin(true) leaves the pin unset, so "pinned"
  // is still false in each answer.
  const std::string refused = R"({"ok":false,"compact":false,"pinned":false,"error":"The window is not there."})";
  EXPECT_EQ(base::to_compact(window_pin(*app, true)), refused);
  EXPECT_EQ(base::to_compact(window_compact(*app)), refused);
  EXPECT_EQ(base::to_compact(window_full(*app)), refused);
  app->shutdown();
}

}  // namespace
}  // namespace dovrik::window
