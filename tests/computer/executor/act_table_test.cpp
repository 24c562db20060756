// The act table as the road reads it: each name finds its own row, and every row's act is answered by the
// road in the shape every act answers with.
#include "startup/act_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/road/gates.h"
#include "startup/services.h"
#include "computer/settings_changes.h"
#include "support/acts.h"
#include "support/temp_home.h"

namespace dovrik::computer::executor {
namespace {

using base::Json;

// {success, receipt, record: {act, subject, changed, ...}} with a sentence, and nothing changed by a refusal.
::testing::AssertionResult in_act_shape(const Json& answer) {
  if (!answer.is_object()) return ::testing::AssertionFailure() << "not an object: " << answer;
  const Json* success = base::member(answer, "success");
  const Json* receipt = base::member(answer, "receipt");
  const Json* record = base::member(answer, "record");
  if (success == nullptr || !success->is_boolean()) return ::testing::AssertionFailure() << "no success: " << answer;
  if (receipt == nullptr || !receipt->is_string() || receipt->get<std::string>().empty())
    return ::testing::AssertionFailure() << "no receipt: " << answer;
  // A done answer that changed nothing may leave its record out; a refusal never does.
  if (record == nullptr && *success == true) return ::testing::AssertionSuccess();
  if (record == nullptr || !record->is_object() || record->size() < 3) return ::testing::AssertionFailure() << answer;
  auto key = record->begin();
  for (const char* expected : {"act", "subject", "changed"}) {
    if (key.key() != expected) return ::testing::AssertionFailure() << "record out of order: " << answer;
    ++key;
  }
  if (*success == false && (*record)["changed"] != false)
    return ::testing::AssertionFailure() << "refused yet changed: " << answer;
  return ::testing::AssertionSuccess();
}

Json refused(std::string_view sentence, const std::string& reason) {
  return Json{{"success", false},
              {"receipt", sentence},
              {"record", {{"act", "refused"}, {"subject", ""}, {"changed", false}, {"reason", reason}}}};
}

class ActTable : public ::testing::Test {
 protected:
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<Computer> computer = open_computer(home.platform, clock);
  Services services = startup::make_services(*computer);

  Json run(const road::Act& act) { return run_act(*computer, services, act); }
};

TEST_F(ActTable, EachNameFindsItsOwnRowAndNoNearName) {
  std::set<std::string_view> names;
  for (const road::ActRow& row : startup::act_table().rows()) {
    ASSERT_FALSE(row.name.empty());
    EXPECT_TRUE(names.insert(row.name).second) << "two rows answer " << row.name;
    EXPECT_EQ(startup::act_table().find(row.name), &row) << row.name;
    std::string lower(row.name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& near : {lower, std::string(row.name) + " ", " " + std::string(row.name)})
      if (near != row.name) {
        EXPECT_EQ(startup::act_table().find(near), nullptr) << near;
      }
  }
  EXPECT_EQ(startup::act_table().find(""), nullptr);
}

TEST_F(ActTable, EveryRowsActIsAnsweredInTheActsShapeAndAnUnknownActIsNotReached) {
  switch_on(*computer, home.path().string());
  for (const road::ActRow& row : startup::act_table().rows()) {
    // Without its arguments each act is answered at once: refused in its own words, or done without them.
    Json answer = run(testing::act_of(std::string(row.name)));
    EXPECT_TRUE(row.handler) << row.name << " is routed to no handler";
    EXPECT_TRUE(in_act_shape(answer)) << row.name;
  }
  for (const char* name : {"Bogus", "computerfiles", "ComputerFiles "})
    EXPECT_EQ(run(testing::act_of(name)), refused(road::kNotReachedSentence, "no_means")) << name;
}

TEST_F(ActTable, WhileSwitchedOffEveryRowsActIsRefusedAndNothingIsDone) {
  for (const road::ActRow& row : startup::act_table().rows()) {
    Json answer = run(testing::act_of(std::string(row.name)));
    ASSERT_TRUE(in_act_shape(answer)) << row.name;
    EXPECT_EQ(answer["success"], false) << row.name;
    EXPECT_EQ(answer["receipt"], road::kSwitchedOffSentence) << row.name << answer;
    // An act on a worker always says why; one on its own task as its row says.
    const bool with_reason = row.runs_on == road::RunsOn::worker || row.off == road::OffAnswer::with_reason;
    if (with_reason) {
      EXPECT_EQ(answer["record"]["reason"], "off") << row.name;
    } else if (row.off == road::OffAnswer::sentence_only) {
      EXPECT_FALSE(answer["record"].contains("reason")) << row.name;
    }
  }
}

}  // namespace
}  // namespace dovrik::computer::executor
