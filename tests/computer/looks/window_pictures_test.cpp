// Pictures of windows on a display of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/encoding.h"
#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "platform/host/pictures.h"
#include "platform/host/window_pictures.h"
#include "support/facility.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace dovrik::computer::looks {
namespace {

// Opens windows of two different owners on a virtual display and checks which one is captured for
// a process id, first from the capture class directly and then through look_at_window. Both ways
// reach the same display by name, so it stays open for the whole test. Without a display the test
// is skipped, or fails under CI.
TEST(LooksWindow, TheMainWindowOfAProcessIsPicturedWithItsTitle) {
  testing::XDisplay display;
  if (display.name().empty()) SKIP_OR_FAIL_UNDER_CI("no Xvfb here");
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Another process's window, under this one's.
  ASSERT_NE(display.open_window(pid + 1, "", 300, 200, 0x00FF00), 0u);
  ASSERT_NE(display.open_window(pid, "Notes \u2014 draft", 2800, 1000, 0xFF0000), 0u);

  platform::host::XcbWindowPictures windows(display.name());
  auto captured = windows.capture(pid);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->title, "Notes \u2014 draft");
  EXPECT_EQ(captured->width, 2800u);
  EXPECT_EQ(captured->height, 1000u);
  ASSERT_GE(captured->bgra.size(), 4u);
  // The window was filled with 0xFF0000, and in blue, green, red, alpha order red is byte 2. The
  // other process's green window would give 0 here and 255 in byte 1.
  EXPECT_EQ(static_cast<unsigned char>(captured->bgra[2]), 255);  // red
  EXPECT_EQ(static_cast<unsigned char>(captured->bgra[1]), 0);
  EXPECT_EQ(windows.capture(pid + 2).error(), "it has no window open");

  testing::TempHome home;
  base::FakeClock clock;
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  home.platform.window_pictures = std::make_shared<platform::host::XcbWindowPictures>(display.name());
  auto computer = open_computer(home.platform, clock);
  auto answer = look_at_window(*computer, "Notes", pid);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["receipt"], "Looked at Notes's window \u201cNotes \u2014 draft\u201d.");
  auto picture = home.platform.pictures->decode_bytes(*base::base64_decode((*answer)["image"].get<std::string>()));
  ASSERT_TRUE(picture);
  // The window's 2800 by 1000 halved on both sides: the answer carries a smaller picture with the
  // same proportions, while capture itself kept the full size.
  EXPECT_EQ(picture->width, 1400u);
  EXPECT_EQ(picture->height, 500u);
  EXPECT_EQ(look_at_window(*computer, "Paint", pid + 2).error(), "Nothing was seen: Paint \u2014 it has no window open.");
}

}  // namespace
}  // namespace dovrik::computer::looks
