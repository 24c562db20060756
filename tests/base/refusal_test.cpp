/*
 * Fixes how a refusal may be made and how it is told. The static checks run when the test is
 * compiled: a text can be turned into a Refusal by an explicit constructor, but does not convert
 * by itself. The tests then compare the JSON answer to a command and the bare sentence of a call
 * error.
 */
#include "base/refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"

namespace dovrik::base {
namespace {

// A text becomes a refusal only where it is written as one, so no helper's plain text leaves as a refusal
// by accident.
static_assert(!std::is_convertible_v<std::string, Refusal>);
static_assert(!std::is_convertible_v<const char*, Refusal>);
static_assert(!std::is_convertible_v<std::string_view, Refusal>);
static_assert(std::is_constructible_v<Refusal, std::string>);
static_assert(std::is_constructible_v<Refusal, std::string_view, std::string_view>);

TEST(CommandAnswer, TheReasonWordIsTheWhyAndFailedStandsForNone) {
  struct Case {
    Refusal refusal;
    const char* answer;
  };
  const Case cases[] = {
      {Refusal("Switch on This computer in the dovrik app first."),
       R"({"ok":false,"why":"failed","reason":"Switch on This computer in the dovrik app first."})"},
      {Refusal("cancelled", "No app was chosen."), R"({"ok":false,"why":"cancelled","reason":"No app was chosen."})"},
      {Refusal("never", "x is hidden."), R"({"ok":false,"why":"never","reason":"x is hidden."})"},
  };
  // Compared as text, so the order ok, why, reason counts as well as the values.
  for (const Case& c : cases) EXPECT_EQ(to_compact(command_answer(c.refusal)), c.answer) << c.refusal;
}

TEST(CallError, IsTheSentenceAlone) {
  EXPECT_EQ(call_error(Refusal("no update is waiting")), "no update is waiting");
  // The reason word is left out here; the command answer is where it shows.
  EXPECT_EQ(call_error(Refusal("no_means", "Nothing was done.")), "Nothing was done.");
}

}  // namespace
}  // namespace dovrik::base
