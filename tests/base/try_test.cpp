#include "base/try.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "base/refusal.h"

namespace dovrik::base {
namespace {

std::expected<int, Refusal> count_of(int n) {
  if (n < 0) return std::unexpected(Refusal("not_found", "no such list"));
  return n;
}

std::expected<std::string, Refusal> told(int n) {
  DOVRIK_TRY(count, count_of(n));
  return std::to_string(*count) + " items";
}

std::expected<void, Refusal> checked(int n) {
  DOVRIK_TRY_DO(count_of(n));
  return {};
}

// The failure reaches the caller whole, reason word and all; a success goes on with its value.
TEST(TryTest, PassesTheFailureUpUnchangedAndGoesOnWithTheValue) {
  EXPECT_EQ(told(3), "3 items");
  ASSERT_FALSE(told(-1));
  EXPECT_EQ(told(-1).error(), Refusal("not_found", "no such list"));
  EXPECT_TRUE(checked(0));
  ASSERT_FALSE(checked(-1));
  EXPECT_EQ(checked(-1).error().reason, "not_found");
}

// A value that only moves (a file, a child process) is taken out of the tried expected, not copied.
TEST(TryTest, AMoveOnlyValueIsKept) {
  auto take = []() -> std::expected<int, Refusal> {
    DOVRIK_TRY(owned, (std::expected<std::unique_ptr<int>, Refusal>(std::make_unique<int>(7))));
    return *std::move(*owned);
  };
  EXPECT_EQ(take(), 7);
}

}  // namespace
}  // namespace dovrik::base
