#pragma once
// A test whose facility (a display, a bus, a file system mount, a program of the desktop) is missing skips
// on a developer's machine but fails under CI (CI set), where setup installs them all, so a gap cannot hide.
#include <gtest/gtest.h>

#include <cstdlib>

namespace dovrik::testing {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && ci[0] != '\0';
}

}  // namespace dovrik::testing

// Ends the test: a skip, or a failure under CI. `why` names what is missing.
#define SKIP_OR_FAIL_UNDER_CI(why)                        \
  do {                                                    \
    if (::dovrik::testing::under_ci()) FAIL() << (why);   \
    else GTEST_SKIP() << (why);                           \
  } while (false)
