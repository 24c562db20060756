#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/computer_name.h"
#include "platform/host/last_input.h"

namespace dovrik::platform::host {
namespace {

TEST(HostComputerName, ComputerNameElseTheHostName) {
  const char* before = std::getenv("COMPUTERNAME");
  std::string kept = before ? before : "";
  ::setenv("COMPUTERNAME", "Ana's PC", 1);
  EXPECT_EQ(HostComputerName().computer_name(), "Ana's PC");
  ::unsetenv("COMPUTERNAME");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(HostComputerName().computer_name(), host);
  if (before) ::setenv("COMPUTERNAME", kept.c_str(), 1);
}

TEST(HostLastInput, IdleTimeIsNeverNegative) {
  auto idle = HostLastInput().seconds_since_input();
  if (idle) {
    EXPECT_GE(*idle, 0.0);
  }
}

}  // namespace
}  // namespace dovrik::platform::host
