/*
 * Exercises FrameRegistry, which tracks agent turns by nonce and process id, through its public
 * calls and a fake clock. Turns enter through claim_app_for_agent or show_agent_working, leave
 * through poll lists, released claims, Stop or expiry, and are read back with frames_to_draw,
 * working_processes and session_count. Claims that may block run on a std::async thread. The test
 * must then see the clock's waiting count reach one before it presses a button or advances time,
 * or that step could come before the wait has begun.
 */
#include "computer/frame/frame_registry.h"

#include <gtest/gtest.h>

#include <future>

namespace dovrik::computer::frame {
namespace {

using namespace std::chrono_literals;

// Keeps the order of frames_to_draw, so the comparisons below check the drawing order as well as
// the members.
std::vector<std::string> drawn_nonces(FrameRegistry& frames) {
  std::vector<std::string> out;
  for (const auto& view : frames.frames_to_draw()) out.push_back(view.nonce);
  return out;
}

TEST(FrameRegistry, ATurnGoesWhenItHasEndedAndNoClaimIsLeft) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  auto first = frames.claim_app_for_agent("n-1", "Ada", 7, false);
  // A second claim on the same nonce is a second hold on one session: three claims give two
  // sessions.
  auto second = frames.claim_app_for_agent("n-1", "Ada", 7, false);
  auto other = frames.claim_app_for_agent("n-2", "Bo", 3, false);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(drawn_nonces(frames), (std::vector<std::string>{"n-1", "n-2"}));

  // nullopt carries no list and ends nothing, unlike the empty list at the end of this test, which
  // says that no turn is live.
  frames.keep_working_sessions(std::nullopt);
  EXPECT_EQ(frames.session_count(), 2u);
  frames.keep_working_sessions(std::vector<std::string>{"n-2"});
  EXPECT_EQ(frames.session_count(), 2u);  // n-1 ended but its acts still hold it
  release_frame_claim(*first);
  release_frame_claim(*first);  // a second release changes nothing
  EXPECT_EQ(frames.session_count(), 2u);
  // The move leaves `second` empty and gives `moved` the last hold on n-1. Assigning an empty
  // claim drops that hold, and since n-1 was absent from the last list, its session goes.
  FrameClaim moved = std::move(*second);
  EXPECT_FALSE(second->held());
  moved = FrameClaim();
  EXPECT_EQ(drawn_nonces(frames), (std::vector<std::string>{"n-2"}));

  release_frame_claim(*other);
  EXPECT_EQ(frames.session_count(), 1u);  // n-2 is still live in the poll
  frames.keep_working_sessions(std::vector<std::string>{});
  EXPECT_EQ(frames.session_count(), 0u);
}

TEST(FrameRegistry, OwnActivationIsStamped) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  EXPECT_FALSE(frames.last_own_activation().has_value());
  frames.note_own_activation();
  EXPECT_EQ(frames.last_own_activation(), clock.now());
}

TEST(FrameRegistry, TheAgentsNameIsShownInOneLineOfFortyCharactersAtMost) {
  // Tabs, no-break spaces and em spaces count as blanks: trimmed at the ends, folded to one space
  // inside. Forty characters pass unchanged; 41 become 39 plus the ellipsis, again 40.
  struct Case {
    std::string by, shown;
  } cases[] = {{"  Ada \t Lovelace\u00a0 ", "Ada Lovelace"},
               {"", "Your agent"},
               {" \u2003 ", "Your agent"},
               {std::string(40, 'a'), std::string(40, 'a')},
               {std::string(41, 'a'), std::string(39, 'a') + "\u2026"}};
  for (const auto& c : cases) EXPECT_EQ(normalise_by(c.by), c.shown) << c.by;
  std::string wide;
  // Each é takes two bytes in UTF-8, so 39 * 2 bytes are the 39 characters kept: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 41; ++i) wide += "\u00e9";
  EXPECT_EQ(normalise_by(wide), wide.substr(0, 39 * 2) + "\u2026");
}

TEST(FrameRegistry, TheMembersSwitchPausesOnlyLongerThanThreeSecondsAfterTheProgramsOwn) {
  struct Case {
    // nullopt means the program never activated a window, so the switch counts as the member's.
    // The bound is strict: exactly 3000 ms does not pause.
    std::optional<std::chrono::milliseconds> after_own;
    bool paused;
  } cases[] = {{std::nullopt, true}, {3500ms, true}, {2000ms, false}, {3000ms, false}};
  for (const auto& c : cases) {
    base::FakeClock clock;
    FrameRegistry frames(clock);
    frames.show_agent_working("n", "Ada", 7, false);
    if (c.after_own) {
      frames.note_own_activation();
      clock.advance(*c.after_own);
    }
    frames.note_foreground(7);
    EXPECT_EQ(frames.working_processes(), c.paused ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{})
        << (c.after_own ? c.after_own->count() : -1);
  }
}

TEST(FrameRegistry, OnlyTheFirstGateAfterAPauseWaitsAndContinueOpensIt) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  frames.show_agent_working("n", "Ada", 7, false);
  frames.note_foreground(7);
  auto first = std::async(std::launch::async, [&] { return frames.claim_app_for_agent("n", "Ada", 7, true); });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(FrameRegistry::kPausedWait);
  EXPECT_FALSE(first.get());
  // Runs on the test's own thread: if it waited, nobody would advance the fake clock and the test
  // would hang.
  EXPECT_FALSE(frames.claim_app_for_agent("n", "Ada", 7, true));  // told: no second wait
  EXPECT_EQ(clock.waiting(), 0u);

  // Process 7 is still paused, and a turn that was not yet told gets a wait of its own.
  auto waiting = std::async(std::launch::async, [&] { return frames.claim_app_for_agent("m", "Bo", 7, true); });
  ASSERT_TRUE(clock.await_waiting(1));
  frames.press_frame_button("m", false);
  EXPECT_TRUE(waiting.get());
  // After Continue the app in front no longer pauses new turns, until the member moves elsewhere and back.
  EXPECT_TRUE(frames.claim_app_for_agent("k", "Cy", 7, true));
}

TEST(FrameRegistry, StopEndsAWaitingGateAndKeepsTheTurnOutForThirtyTwoStops) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  std::vector<std::string> told;
  frames.set_stop_hook([&told](std::string nonce) { told.push_back(std::move(nonce)); });
  frames.pause_process(7);
  auto waiting = std::async(std::launch::async, [&] { return frames.claim_app_for_agent("n", "Ada", 7, true); });
  ASSERT_TRUE(clock.await_waiting(1));
  frames.press_frame_button("n", true);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(told, std::vector<std::string>{"n"});
  frames.press_frame_button("n", true);  // no such turn now: the hook is not called again
  EXPECT_EQ(told.size(), 1u);
  // The stopped nonce is refused for another process too, here 8 instead of 7.
  frames.show_agent_working("n", "Ada", 8, false);
  EXPECT_EQ(frames.session_count(), 0u);
  // Stops of s0 to s31 push "n" out of the remembered ones, so the same nonce can start again and
  // is the one session left.
  for (int i = 0; i < 32; ++i) {
    std::string nonce = "s" + std::to_string(i);
    frames.show_agent_working(nonce, "", 9, false);
    frames.press_frame_button(nonce, true);
  }
  frames.show_agent_working("n", "Ada", 8, false);
  EXPECT_EQ(frames.session_count(), 1u);
}

TEST(FrameRegistry, AWaitingGateEndsWhenTheProgramQuits) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  frames.pause_process(7);
  std::stop_source quitting;
  auto waiting = std::async(std::launch::async,
                            [&] { return frames.claim_app_for_agent("n", "Ada", 7, true, quitting.get_token()); });
  ASSERT_TRUE(clock.await_waiting(1));
  // The fake clock never moves here, so only the stop token can end the wait; the five seconds
  // below are real time.
  quitting.request_stop();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(FrameRegistry, OneFrameAnAppForTheLatestTurnAndIdleTurnsExpireWithoutPolls) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  frames.show_agent_working("b", "Bo", 7, false);
  frames.show_agent_working("a", "Ada", 7, false);
  frames.show_agent_working("c", "Cy", 9, false);
  auto views = frames.frames_to_draw();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], (FrameView{"a", "Ada", 7, false}));
  EXPECT_EQ(views[1], (FrameView{"c", "Cy", 9, false}));
  // Drawing at 19 s does not renew a turn: one second later, 20 s after it was shown, it is gone.
  clock.advance(19s);
  EXPECT_EQ(frames.frames_to_draw().size(), 2u);
  clock.advance(1s);
  EXPECT_TRUE(frames.frames_to_draw().empty());  // no live list ever came

  frames.show_agent_working("d", "Di", 7, false);
  frames.keep_working_sessions(std::vector<std::string>{"d"});
  clock.advance(60s);
  EXPECT_EQ(frames.frames_to_draw().size(), 1u);  // polls still name it
}

TEST(FrameRegistry, TheAppsTheMemberHoldsAreTheWorkingProcesses) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  frames.show_agent_working("n", "Ada", 7, false);
  frames.show_agent_working("m", "Bo", 9, false);
  EXPECT_TRUE(frames.working_processes().empty());
  // Moving on to 7 leaves 9 held, and the result comes as 7, 9 although 9 was in front first.
  frames.note_foreground(9);
  frames.note_foreground(7);
  EXPECT_EQ(frames.working_processes(), (std::vector<std::uint32_t>{7, 9}));
  frames.press_frame_button("m", false);
  EXPECT_EQ(frames.working_processes(), (std::vector<std::uint32_t>{7}));
}

}  // namespace
}  // namespace dovrik::computer::frame
