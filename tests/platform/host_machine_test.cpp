/*
 * Asks the machine the tests run on for its name and for the time since its last input. The name
 * test changes the environment of the whole process and puts it back at its end. The display test
 * makes real clicks, so that the idle time has a known upper bound.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/computer_name.h"
#include "platform/host/last_input.h"
#include "support/app_desktop.h"
#include "support/facility.h"

namespace dovrik::platform::host {
namespace {

TEST(HostComputerName, ComputerNameElseTheHostName) {
  const char* before = std::getenv("COMPUTERNAME");
  // Copied because the setenv call below may make the pointer from getenv invalid.
  std::string kept = before ? before : "";
  ::setenv("COMPUTERNAME", "Ana's PC", 1);
  EXPECT_EQ(HostComputerName().computer_name(), "Ana's PC");
  ::unsetenv("COMPUTERNAME");
  // One byte less than the zeroed buffer is offered, so the name ends in a null even if it is cut
  // short.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(HostComputerName().computer_name(), host);
  if (before) ::setenv("COMPUTERNAME", kept.c_str(), 1);
}

TEST(HostLastInput, IdleTimeIsNeverNegative) {
  auto idle = HostLastInput().seconds_since_input();
  // A machine may have no idle time to tell, and that is accepted.
  if (idle) {
    EXPECT_GE(*idle, 0.0);
  }
}

TEST(HostLastInput, OnADisplayTheIdleTimeIsTheScreenSaversSinceTheLastInput) {
  testing::AppDesktop& desktop = testing::AppDesktop::get();
  if (!desktop.missing().empty()) SKIP_OR_FAIL_UNDER_CI(desktop.missing());
  HostLastInput input(desktop.display());
  // The member's terminals would tell of no input this recent.
  testing::click_at(desktop.display(), 5, 5);
  auto idle = input.seconds_since_input();
  ASSERT_TRUE(idle.has_value());
  EXPECT_LT(*idle, 5.0);
  // The connection is kept and asked again.
  testing::click_at(desktop.display(), 6, 6);
  auto again = input.seconds_since_input();
  ASSERT_TRUE(again.has_value());
  EXPECT_LT(*again, 5.0);
}

}  // namespace
}  // namespace dovrik::platform::host
