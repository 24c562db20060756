#include "computer/files_for_good/held_answer.h"

#include <gtest/gtest.h>

#include "base/digest.h"

namespace dovrik::computer::files_for_good {
namespace {

using base::Json;

const PressToGate kPress{"Shop", 4242, "Checkout – Shop", "Pay now"};

Json signoff_of(const Json& held, std::string id) {
  return Json{{"hash", held["held"]["hash"]}, {"doc", held["held"]["doc"]}, {"id", std::move(id)}};
}

TEST(GatePress, HoldsWithTheDocumentAndOpensOnceForItsSignoff) {
  signoffs::UsedSignoffIds used;
  auto held = gate_press(used, Json::object(), nullptr, kPress, {"pays", "agrees"});
  ASSERT_TRUE(held);
  const std::string drawing =
      R"({"class":["pays","agrees"],"press":{"kind":"control","label":"Pay now"},"site":"Shop","window":"Checkout – Shop"})";
  Json expected = {
      {"success", false},
      {"error", "held"},
      {"receipt", "Pressing \u201CPay now\u201D in Shop waits for the member's approval; nothing was pressed."},
      {"record", {{"act", "press"}, {"subject", "Shop"}, {"changed", false}}},
      {"held",
       {{"class", {"pays", "agrees"}},
        {"drawing", drawing},
        {"hash", base::sha256_hex(drawing)},
        {"doc", "4242:" + base::sha256_hex("Checkout – Shop\nPay now").substr(0, 32)}}}};
  EXPECT_EQ(*held, expected);
  EXPECT_EQ(base::to_compact(*held), base::to_compact(expected)) << "keys in their order";

  Json signoff = signoff_of(*held, "s1");
  EXPECT_FALSE(gate_press(used, Json::object(), &signoff, kPress, {"pays", "agrees"}));
  EXPECT_EQ(gate_press(used, Json::object(), &signoff, kPress, {"pays", "agrees"}), held) << "the same id again";
}

TEST(GatePress, AsksOnlyForTheClassesTheMemberListed) {
  signoffs::UsedSignoffIds used;
  struct Case {
    const char* approvals;  // nullptr: none given
    Classes pending;
  };
  const Case cases[] = {
      {nullptr, {"pays", "agrees"}},      {"[]", {}},         {R"(["agrees"])", {"agrees"}},
      {R"(["Agrees","Pays"])", {}},       {R"([1,"pays"])", {"pays"}}, {R"("pays")", {"pays", "agrees"}},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    if (c.approvals) args["approvals"] = Json::parse(c.approvals);
    auto held = gate_press(used, args, nullptr, kPress, {"pays", "agrees"});
    if (c.pending.empty()) {
      EXPECT_FALSE(held) << (c.approvals ? c.approvals : "none");
    } else {
      ASSERT_TRUE(held);
      EXPECT_EQ((*held)["held"]["class"], Json(c.pending));
      EXPECT_EQ(Json::parse((*held)["held"]["drawing"].get<std::string>())["class"], Json(c.pending));
    }
  }
}

TEST(GatePress, TheDocIdTiesTheSignoffToTheWindow) {
  signoffs::UsedSignoffIds used;
  auto held = gate_press(used, Json::object(), nullptr, kPress, {"pays"});
  Json signoff = signoff_of(*held, "s1");
  PressToGate other = kPress;
  other.window_handle = 777;
  auto again = gate_press(used, Json::object(), &signoff, other, {"pays"});
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["held"]["doc"], (*held)["held"]["doc"]);
  EXPECT_FALSE(gate_press(used, Json::object(), &signoff, kPress, {"pays"})) << "refused id was not used up";
}

TEST(PressDocId, FormatsTheHandleAndDigestsTitleAndLabel) {
  EXPECT_EQ(press_doc_id(0, "", "OK"), "0:" + base::sha256_hex("\nOK").substr(0, 32));
  EXPECT_EQ(press_doc_id(-17, "T", "L").substr(0, 3), "17:");
  EXPECT_EQ(press_doc_id(INT64_MIN, "T", "L").substr(0, 20), "9223372036854775808:");
}

TEST(HeldAnswer, AnEraseDiffersOnlyInItsWords) {
  Json held = held_answer({"erases"}, "{}", "0:x", "Deleting a for good waits.", "erase", "a");
  EXPECT_EQ(base::to_compact(held),
            R"({"success":false,"error":"held","receipt":"Deleting a for good waits.","record":{"act":"erase","subject":"a","changed":false},"held":{"class":["erases"],"drawing":"{}","hash":")" +
                base::sha256_hex("{}") + R"(","doc":"0:x"}})");
}

TEST(HeldAnswer, AReasonWordClosesTheRecord) {
  Json held = held_answer({"installs"}, "{}", "0:x", "Installing a waits.", "install", "a", "held");
  EXPECT_EQ(base::to_compact(held["record"]), R"({"act":"install","subject":"a","changed":false,"reason":"held"})");
  EXPECT_EQ(held.size(), 5u);
  EXPECT_EQ(held.begin().key(), "success");
}

}  // namespace
}  // namespace dovrik::computer::files_for_good
