#include "computer/road/act_row.h"

#include <gtest/gtest.h>


namespace dovrik::computer::road {
namespace {

TEST(Act, IsReadOnceFromWhatTheServerSent) {
  Act act = Json::parse(R"({"call_id":"c 1","nonce":{"turn":[1]},"name":"ComputerFiles","by":"Ada",
      "arguments":{"path":" ~/a ","whole":"true","set":null,"n":3},"signoff":{"sig":"x"},"extra":1})");
  EXPECT_EQ(act.call_id, "c 1");
  EXPECT_EQ(act.nonce, Json::parse(R"({"turn":[1]})"));
  EXPECT_EQ(act.nonce_text(), "");
  EXPECT_EQ(act.name, "ComputerFiles");
  EXPECT_EQ(act.by, "Ada");
  ASSERT_TRUE(act.signoff);
  EXPECT_EQ(*act.signoff, Json::parse(R"({"sig":"x"})"));
  EXPECT_EQ(read(act, arg::Text{"path"}), " ~/a ");
  EXPECT_EQ(read(act, arg::Trimmed{"path"}), "~/a");
  EXPECT_EQ(read(act, arg::Text{"n"}), "");
  EXPECT_FALSE(read(act, arg::Flag{"whole"}));  // only the JSON value true counts
  EXPECT_TRUE(read(act, arg::Has{"set"}));      // null counts as there
  EXPECT_FALSE(read(act, arg::Has{"absent"}));
  EXPECT_EQ(read(act, arg::Value{"n"}), 3);
  EXPECT_EQ(read(act, arg::Value{"absent"}), nullptr);
}

TEST(Act, OddShapesReadAsMissing) {
  for (const char* text : {R"("text")", R"([1])", R"({"call_id":5,"nonce":null,"name":["ComputerFiles"],"arguments":[1]})",
                           R"({"by":7,"arguments":"x"})"}) {
    Act act = Json::parse(text);
    EXPECT_EQ(act.call_id, "") << text;
    EXPECT_EQ(act.name, "") << text;
    EXPECT_EQ(act.nonce, nullptr) << text;
    EXPECT_EQ(act.by, "") << text;
    EXPECT_EQ(act.arguments, Json::object()) << text;
    EXPECT_FALSE(act.signoff) << text;
  }
  Act with_text_nonce = Json::parse(R"({"nonce":"n-1"})");
  EXPECT_EQ(with_text_nonce.nonce_text(), "n-1");
}

TEST(Refusal, MakesTheSameAnswerAsItsStatusText) {
  struct Case {
    Refusal refusal;
    std::string status;
  } cases[] = {
      {Refusal("unread", "Read it first."), status_text("unread", "Read it first.")},
      {Refusal("No reason here."), "No reason here."},
      {Refusal("bogus", "Unknown words are dropped."), status_text("bogus", "Unknown words are dropped.")},
      {Refusal("screen", "Seen."), status_text("screen", "Seen.")},
      {Refusal("It failed with -1743."), "It failed with -1743."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.status(), c.status);
    EXPECT_EQ(base::to_compact(refusal_answer(c.refusal)), base::to_compact(refusal_answer(Refusal::from_status(c.status))))
        << c.status;
  }
  EXPECT_EQ(Refusal::from_status(status_text("paused", "Wait.")), Refusal("paused", "Wait."));
  EXPECT_EQ(Refusal::from_status("Plain."), Refusal("Plain."));
}

}  // namespace
}  // namespace dovrik::computer::road
