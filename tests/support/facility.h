#pragma once
// A test that needs a facility of this machine (a program, a kernel feature) skips without it, except under CI
// (CI set), where it fails, so that a gap in setup cannot hide.
#include <gtest/gtest.h>

#include <cstdlib>

namespace dovrik::testing {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace dovrik::testing

#define DOVRIK_NEEDS(present, what)                                                  \
  if (!(present)) {                                                                  \
    if (::dovrik::testing::under_ci()) FAIL() << (what) << " is missing under CI";   \
    GTEST_SKIP() << (what) << " is not on this machine";                             \
  }
