/*
 * Checks the tray's pictures, titles and menus as plain functions, then the task that pushes them,
 * against a fake tray and a fake clock. The TrayTask fixture starts the resident mode and returns
 * once the task sleeps. From there a test changes some state, calls tick() to reach the task's
 * planned wake-up, and looks at the fake tray after the following sleep is planned, when the push
 * is done. No desktop or bus is needed.
 */
#include "resident/tray_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "computer/computer.h"
#include "platform/program_icon.h"
#include "resident/glance.h"
#include "support/test_app.h"
#include "update/update.h"

namespace dovrik::resident {
namespace {

using namespace std::chrono_literals;

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

// Reads RGBA, in contrast to the ARGB order on the bus. There is no bounds check, so column and
// row must lie inside the picture.
Pixel at(const shell::TrayPicture& p, int col, int row) {
  const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(row) * p.width + col) * 4];
  return {px[0], px[1], px[2], px[3]};
}

constexpr Pixel kGreen{16, 163, 127, 255};
constexpr Pixel kRed{229, 72, 77, 255};
constexpr Pixel kClear{0, 0, 0, 0};

// A pixel of the program's own mark at the tray's size.
Pixel mark_at(int col, int row) {
  // Static, so the mark is drawn once and shared by all calls.
  static const platform::RgbaImage mark = platform::draw_program_icon(32, 32);
  const std::uint8_t* px = &mark.rgba[(static_cast<std::size_t>(row) * mark.width + col) * 4];
  return {px[0], px[1], px[2], px[3]};
}

// The member picks the icon out among the others of the tray by the program's own mark.
TEST(DrawTrayIcon, TheIdlePictureIsTheProgramsOwnMark) {
  auto idle = draw_tray_icon(TrayState::idle, 1.0f);
  platform::RgbaImage mark = platform::draw_program_icon(32, 32);
  ASSERT_EQ(idle.width, 32);
  ASSERT_EQ(idle.height, 32);
  EXPECT_EQ(idle.rgba, mark.rgba);
}

// The badge's centre is at 23.82, 8.18 with a radius of 7.68 on the 32 x 32 picture.
TEST(DrawTrayIcon, TheBadgesAndTheGapAroundThem) {
  // Distances run from the middle of a pixel: for column 23, row 2 that is 23.5 - 23.82 = -0.32
  // and 2.5 - 8.18 = -5.68, which gives 5.69.
  auto working = draw_tray_icon(TrayState::working, 1.0f);
  EXPECT_EQ(at(working, 23, 2), kGreen);   // on the ring, d = 5.69
  EXPECT_EQ(at(working, 23, 8), kClear);   // the hollow centre, d = 0.45
  // About 11.1 from the badge's centre, beyond the gap's outer edge at 7.68 + 1.5 = 9.18, so the
  // mark shows unchanged.
  EXPECT_EQ(at(working, 16, 16), mark_at(16, 16));
  auto needs = draw_tray_icon(TrayState::needs_you, 1.0f);
  // This badge is filled, so the centre is red too, where the working badge is hollow.
  EXPECT_EQ(at(needs, 23, 8), kRed);
  EXPECT_EQ(at(needs, 23, 2), kRed);
  EXPECT_EQ(at(needs, 16, 11), kClear);   // the gap, r < d = 7.98 <= r + 1.5
}

TEST(DrawTrayIcon, TheOpacityDimsThePictureOnly) {
  auto dim = draw_tray_icon(TrayState::working, 0.52f);
  Pixel solid = mark_at(6, 16);
  ASSERT_EQ(solid.a, 255);
  // 255 * 0.52 = 132.6, rounded to 133. The colour channels keep their values, so alpha is not
  // multiplied into them, and the badge stays fully opaque.
  EXPECT_EQ(at(dim, 6, 16), (Pixel{solid.r, solid.g, solid.b, 133}));
  EXPECT_EQ(at(dim, 23, 2), kGreen);
  // An opacity above 1 counts as 1.
  EXPECT_EQ(at(draw_tray_icon(TrayState::idle, 7.0f), 6, 16), solid);
}

TEST(TrayTitle, SaysTheStateInWords) {
  EXPECT_EQ(tray_title(TrayState::idle, 0), "dovrik");
  // The count has a say in the needs_you title alone, where it also picks the singular or the
  // plural.
  EXPECT_EQ(tray_title(TrayState::working, 0), "dovrik \u2014 working");
  EXPECT_EQ(tray_title(TrayState::needs_you, 1), "dovrik \u2014 1 thing needs you");
  EXPECT_EQ(tray_title(TrayState::needs_you, 3), "dovrik \u2014 3 things need you");
}

TEST(TrayMenu, OffersTheRestartOnlyWhileAnUpdateWaits) {
  using Kind = shell::TrayMenuItem::Kind;
  auto plain = tray_menu(true, std::nullopt);
  ASSERT_EQ(plain.size(), 5u);
  EXPECT_EQ(plain[2], (shell::TrayMenuItem{Kind::check, "computer", "Let my agent use this computer", true}));
  EXPECT_EQ(plain[4], (shell::TrayMenuItem{Kind::item, "quit", "Quit dovrik"}));
  auto pending = tray_menu(false, "0.14.42");
  // The update brings its own entry and one more separator: 5 + 2 = 7.
  ASSERT_EQ(pending.size(), 7u);
  EXPECT_EQ(pending[3].kind, Kind::separator);
  EXPECT_EQ(pending[4], (shell::TrayMenuItem{Kind::item, "update", "Restart to update to 0.14.42"}));
  EXPECT_FALSE(pending[2].checked);
}

// The tray task against the fake tray, on the fake clock: each tick is followed by a wait the test can see.
class TrayTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pending update and the notes must be in place before the task starts. The wait at the
    // end makes sure that the first tick is over before a test changes anything.
    t.app->manage(std::make_shared<update::Pending>());
    load_resident_notes(*t.app);
    me = t.app->state<Resident>();
    start = t.clock.now();
    ASSERT_TRUE(start_resident(*t.app));
    ASSERT_TRUE(t.tray->icon_shown());
    ASSERT_TRUE(t.clock.await_deadline(start + kQuietTick));
    at_ = start;
    next_ = start + kQuietTick;
  }
  // Moves time to the task's next tick and waits for the tick after it to be planned, `pause` later.
  void tick(std::chrono::milliseconds pause) {
    // `pause` is the sleep the test expects the task to choose: kPulseTick while it shows working,
    // kQuietTick otherwise. A task that chooses another one fails the wait below.
    t.clock.advance(next_ - t.clock.now());
    at_ = next_;
    next_ = at_ + pause;
    ASSERT_TRUE(t.clock.await_deadline(next_));
  }
  // Goes through the command, so its handling of the arguments is tested as well.
  void report(std::uint32_t needs, std::uint32_t running, std::vector<std::string> lines = {}) {
    base::Json args = {{"needs", needs}, {"running", running}, {"lines", lines}};
    ASSERT_TRUE(t.call("resident_attention", args).ok);
  }

  testing::TestApp t;
  std::shared_ptr<Resident> me;
  // `at_` is the time of the last tick and `next_` that of the planned one; tick() relies on both.
  base::Clock::TimePoint start, at_, next_;
};

TEST_F(TrayTask, StartsIdleWithThePlainPictureAndTitle) {
  EXPECT_EQ(t.tray->picture(), draw_tray_icon(TrayState::idle, 1.0f));
  EXPECT_EQ(t.tray->tooltip(), "dovrik");
  EXPECT_EQ(t.tray->menu(), tray_menu(false, std::nullopt));
}

TEST_F(TrayTask, ActsRunningPulseTheWorkingIconEvery320Milliseconds) {
  t.computer->running_acts = 1;
  tick(kPulseTick);
  EXPECT_EQ(t.tray->tooltip(), "dovrik \u2014 working");
  auto first = t.tray->picture();
  EXPECT_EQ(at(first, 23, 2), kGreen);
  EXPECT_EQ(at(first, 23, 8), kClear);
  std::size_t pushed = t.tray->pictures_pushed();
  tick(kPulseTick);
  // A pulse pushes exactly one picture. It differs from the one before in the mark's opacity,
  // while the badge keeps its colour.
  EXPECT_EQ(t.tray->pictures_pushed(), pushed + 1);
  EXPECT_NE(t.tray->picture(), first);
  EXPECT_EQ(at(t.tray->picture(), 23, 2), kGreen);
  t.computer->running_acts = 0;
  tick(kQuietTick);
  EXPECT_EQ(t.tray->tooltip(), "dovrik");
  EXPECT_EQ(t.tray->picture(), draw_tray_icon(TrayState::idle, 1.0f));
}

TEST_F(TrayTask, NeedsShowTheRedBadgeAndTheLinesUntilTheReportIsStale) {
  // Needs win over running acts. The blank line is dropped, 50 letters are cut to 39 and an
  // ellipsis, 40 in all, and six lines are kept, so "8" falls away.
  report(3, 1, {"First", "Second", " \t ", std::string(50, 'x'), "5", "6", "7", "8"});
  tick(kQuietTick);
  EXPECT_EQ(at(t.tray->picture(), 23, 8), kRed);
  EXPECT_EQ(t.tray->tooltip(), "dovrik\nFirst\nSecond\n" + std::string(39, 'x') + "\u2026\n5\n6\n7");
  std::size_t pushed = t.tray->pictures_pushed();
  tick(kQuietTick);
  // Nothing changed between the two ticks, so no picture is pushed.
  EXPECT_EQ(t.tray->pictures_pushed(), pushed);
  report(3, 0);
  tick(kQuietTick);
  EXPECT_EQ(t.tray->tooltip(), "dovrik \u2014 3 things need you");
  // The clock stands at `at_` here, so this is one jump of 121 s, after which the report no longer
  // counts. tick() cannot be used, since the jump does not end at the planned tick; `next_` is
  // therefore set by hand.
  t.clock.advance(121s - (t.clock.now() - at_));
  next_ = t.clock.now() + kQuietTick;
  ASSERT_TRUE(t.clock.await_deadline(next_));
  EXPECT_EQ(t.tray->tooltip(), "dovrik");
  EXPECT_EQ(t.tray->picture(), draw_tray_icon(TrayState::idle, 1.0f));
}

TEST_F(TrayTask, IconOnlyKeepsTheLinesOutOfTheTooltip) {
  {
    // The running task shares the notes, so they are changed under their lock.
    std::lock_guard lock(me->notes_lock);
    me->notes.icon_only = true;
  }
  report(1, 0, {"a line"});
  tick(kQuietTick);
  EXPECT_EQ(t.tray->tooltip(), "dovrik \u2014 1 thing needs you");
}

TEST_F(TrayTask, TheMenuFollowsTheSwitchAndAWaitingUpdate) {
  std::size_t menus = t.tray->menus_set();
  tick(kQuietTick);
  // A menu that stays the same is not set again at the next tick.
  EXPECT_EQ(t.tray->menus_set(), menus);
  {
    auto pending = t.app->state<update::Pending>();
    std::lock_guard lock(pending->lock);
    pending->update = update::PendingUpdate{{"0.14.42", "", ""}, "bytes"};
  }
  t.computer->change_settings([](computer::Config& c) { c.enabled = true; });
  tick(kQuietTick);
  EXPECT_EQ(t.tray->menu(), tray_menu(true, "0.14.42"));
  // A package that will not start: the install fails, and the update is no longer pending.
  on_tray_menu(*t.app, "update");
  // The version is gone at once, but the menu drops the restart entry at the tick that follows.
  EXPECT_EQ(update::pending_version(*t.app), std::nullopt);
  tick(kQuietTick);
  EXPECT_EQ(t.tray->menu(), tray_menu(true, std::nullopt));
}

TEST_F(TrayTask, OpenFromTheMenuShowsTheMainWindow) {
  // Hidden first, so that the visible and focused look below can come from the menu alone.
  auto main = t.app->window("main");
  (void)main->hide();
  on_tray_menu(*t.app, "open");
  EXPECT_EQ(main->look(), (shell::WindowLook{.visible = true, .focused = true}));
}

}  // namespace
}  // namespace dovrik::resident
