/*
 * Checks the two steps before an act waits for approval: unapproved_classes keeps those classes of
 * the act that the member wants to be asked about, and held_answer wraps them with the drawing,
 * its hash and the state id into the reply.
 */
#include "computer/files_for_good/held_answer.h"

#include <gtest/gtest.h>

#include "base/digest.h"

namespace dovrik::computer::files_for_good {
namespace {

using base::Json;

TEST(UnapprovedClasses, AsksOnlyForTheClassesTheMemberListed) {
  struct Case {
    const char* approvals;  // nullptr: none given
    Classes pending;
  };
  // Matching is exact, and entries that are not strings are skipped. Without a list, or with a
  // bare string in its place, both classes stay pending.
  const Case cases[] = {
      {nullptr, {"pays", "agrees"}},      {"[]", {}},         {R"(["agrees"])", {"agrees"}},
      {R"(["Agrees","Pays"])", {}},       {R"([1,"pays"])", {"pays"}}, {R"("pays")", {"pays", "agrees"}},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    if (c.approvals) args["approvals"] = Json::parse(c.approvals);
    EXPECT_EQ(unapproved_classes({"pays", "agrees"}, args), c.pending) << (c.approvals ? c.approvals : "none");
  }
}

TEST(HeldAnswer, AnEraseDiffersOnlyInItsWords) {
  Json held = held_answer({"erases"}, "{}", "0:x", "Deleting a for good waits.", "erase", "a");
  EXPECT_EQ(base::to_compact(held),
            R"({"success":false,"error":"held","receipt":"Deleting a for good waits.","record":{"act":"erase","subject":"a","changed":false},"held":{"class":["erases"],"drawing":"{}","hash":")" +
                base::sha256_hex("{}") + R"(","doc":"0:x"}})");
}

TEST(HeldAnswer, AReasonWordClosesTheRecord) {
  // The optional last argument becomes a reason at the end of the record, not a further key beside
  // the five outer ones.
  Json held = held_answer({"installs"}, "{}", "0:x", "Installing a waits.", "install", "a", "held");
  EXPECT_EQ(base::to_compact(held["record"]), R"({"act":"install","subject":"a","changed":false,"reason":"held"})");
  EXPECT_EQ(held.size(), 5u);
  EXPECT_EQ(held.begin().key(), "success");
}

}  // namespace
}  // namespace dovrik::computer::files_for_good
