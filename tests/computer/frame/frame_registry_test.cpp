#include "computer/frame/frame_registry.h"

#include <gtest/gtest.h>

namespace dovrik::computer::frame {
namespace {

TEST(FrameRegistry, ATurnGoesWhenItHasEndedAndNoClaimIsLeft) {
  base::FakeClock clock;
  FrameRegistry frames(clock);
  auto first = frames.claim_app_for_agent("n-1", "Ada", 7, false);
  auto second = frames.claim_app_for_agent("n-1", "Ada", 7, false);
  auto other = frames.claim_app_for_agent("n-2", "Bo", 3, true);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(frames.working_processes(), (std::vector<std::uint32_t>{3, 7}));

  frames.keep_working_sessions(std::nullopt);
  EXPECT_EQ(frames.session_count(), 2u);
  frames.keep_working_sessions(std::vector<std::string>{"n-2"});
  EXPECT_EQ(frames.session_count(), 2u);  // n-1 ended but its acts still hold it
  release_frame_claim(*first);
  release_frame_claim(*first);  // a second release changes nothing
  EXPECT_EQ(frames.session_count(), 2u);
  FrameClaim moved = std::move(*second);
  EXPECT_FALSE(second->held());
  moved = FrameClaim();
  EXPECT_EQ(frames.working_processes(), (std::vector<std::uint32_t>{3}));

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

}  // namespace
}  // namespace dovrik::computer::frame
