/*
 * Sends commands through a whole TestApp and compares complete Answer values, so the exact error
 * wording is part of what is held fixed. A call first has to match a name in the command table,
 * then has its managed state and arguments read, and only then runs. State objects such as
 * Resident or Notify must be handed to manage before a command that uses them is called, because a
 * missing one is itself an error answer. The later tests look past the answer, at the settings
 * file, at the moment the future becomes ready and at the attention the resident keeps.
 */
#include "startup/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "downloads/downloads.h"
#include "notify/notify.h"
#include "resident/resident.h"
#include "support/test_app.h"
#include "update/update.h"

namespace dovrik::computer::commands {
namespace {

using testing::TestApp;
using shell::Answer;

// The result is dereferenced unchecked, so pass only literals that are valid JSON.
base::Json parse(std::string_view text) { return *base::parse_json_strict(text); }

TEST(Dispatch, KnowsExactlyTheFortyEightCommands) {
  auto names = startup::command_names();
  EXPECT_EQ(names.size(), 48u);
  // A set drops repeated names, so 48 in the list and 48 in the set together mean that no name is
  // listed twice. Adding or removing a command means changing both numbers.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 48u);
  // A sample of names only; the loss of another name shows in the count but is not named here.
  for (std::string_view n : {"computer_pair", "approval_key_sign", "finder_drag", "download_reveal", "window_pin",
                             "resident_attention", "computer_openers", "notify_withdraw"})
    EXPECT_TRUE(unique.contains(n)) << n;
}

TEST(Dispatch, MatchesTheWholeNameByteForByte) {
  TestApp t;
  EXPECT_TRUE(t.call("computer_status").ok);
  // A changed capital, a trailing space, a hyphen, a missing last letter, nothing at all and a
  // prefixed name each miss. The name is echoed untrimmed, so the second one answers with two
  // spaces before "not found".
  for (std::string name : {"Computer_status", "computer_status ", "computer-status", "computer_statu", "",
                           "plugin:app|version"})
    EXPECT_EQ(t.call(name), Answer::failure("Command " + name + " not found")) << name;
}

struct ArgumentCase {
  std::string command;
  std::string args;
  std::string error;
};

// Arguments are read in the order the command declares them, not the order of the JSON keys. With
// {"api":5} the missing token is reported and the wrong api is not, while with a good token the
// same api is the first to fail.
TEST(Dispatch, AnswersTheFirstFailingArgumentInTableOrder) {
  TestApp t;
  // With Resident managed here and Notify below, the cases for their commands can fail only on
  // arguments. The last two cases rely on the state of finder_status and computer_edit_file
  // staying unmanaged.
  t.app->manage(std::make_shared<resident::Resident>());
  // A wrong value inside a list or object is reported by itself: the 1 of ["a",1], the 1 of
  // {"a":1}. For a u32, -1 and 4294967296 (one past the largest) are invalid values, but 2.5 is an
  // invalid type.
  const std::vector<ArgumentCase> cases = {
      {"computer_forget_coding", "{}",
       "invalid args `folder` for command `computer_forget_coding`: command computer_forget_coding missing required "
       "key folder"},
      {"computer_pair", R"({"token":"dk_1","api":5,"user":"u"})",
       "invalid args `api` for command `computer_pair`: invalid type: integer `5`, expected a string"},
      {"computer_pair", R"({"api":5})",
       "invalid args `token` for command `computer_pair`: command computer_pair missing required key token"},
      {"computer_set_enabled", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `computer_set_enabled`: invalid type: string \"yes\", expected a boolean"},
      {"computer_set_enabled", R"({"enabled":null})",
       "invalid args `enabled` for command `computer_set_enabled`: invalid type: null, expected a boolean"},
      {"computer_move", R"({"to":7})",
       "invalid args `paths` for command `computer_move`: command computer_move missing required key paths"},
      {"computer_trash", R"({"paths":["a",1]})",
       "invalid args `paths` for command `computer_trash`: invalid type: integer `1`, expected a string"},
      {"resident_attention", R"({"needs":-1,"running":0})",
       "invalid args `needs` for command `resident_attention`: invalid value: integer `-1`, expected u32"},
      {"resident_attention", R"({"needs":4294967296,"running":0})",
       "invalid args `needs` for command `resident_attention`: invalid value: integer `4294967296`, expected u32"},
      {"resident_attention", R"({"needs":2.5,"running":0})",
       "invalid args `needs` for command `resident_attention`: invalid type: floating point `2.5`, expected u32"},
      {"resident_attention", R"({"needs":1})",
       "invalid args `running` for command `resident_attention`: command resident_attention missing required key "
       "running"},
      {"notify", R"({"title":"t","body":"b","tag":"x","open":{"a":1}})",
       "invalid args `open` for command `notify`: invalid type: integer `1`, expected a string"},
      {"computer_rename", R"({"path":"p","name":"n","workspaceId":3})",
       "invalid args `workspaceId` for command `computer_rename`: invalid type: integer `3`, expected a string"},
      {"finder_status", "{}", "state not managed for field `state` on command `finder_status`"},
      {"computer_edit_file", R"({"path":"p"})", "state not managed for field `place` on command `computer_edit_file`"},
  };
  t.app->manage(std::make_shared<notify::Notify>());
  for (const auto& c : cases) EXPECT_EQ(t.call(c.command, parse(c.args)), Answer::failure(c.error)) << c.command << c.args;
}

TEST(Dispatch, OptionalArgumentsTakeAbsentAndNullAsNone) {
  TestApp t;
  t.app->manage(std::make_shared<resident::Resident>());
  t.app->manage(std::make_shared<notify::Notify>());
  EXPECT_EQ(t.call("notify", parse(R"({"title":"t","body":"b","tag":"x","open":null})")),
            Answer::success(parse(R"({"shown":true})")));
  // Here open is absent and level is null, the reverse of the call above, and the unknown key
  // extra is ignored.
  EXPECT_EQ(t.call("notify", parse(R"({"title":"t","body":"b","tag":"y","level":null,"extra":1})")),
            Answer::success(parse(R"({"shown":true})")));
  // 4294967295 is the largest u32 and is still accepted.
  EXPECT_EQ(t.call("resident_attention", parse(R"({"needs":4294967295,"running":0,"lines":null})")),
            Answer::success(nullptr));
  // The key that is read is workspaceId, so workspace_id with its wrong type is just an unknown
  // key. The call gets as far as the command, whose own refusal travels inside a successful
  // answer.
  auto rename = t.call("computer_rename", parse(R"({"path":"p","name":"n","workspace_id":3})"));
  ASSERT_TRUE(rename.ok);
  EXPECT_EQ(rename.value["reason"], "Switch on This computer in the dovrik app first.");
}

TEST(Dispatch, RefusesABytesPayloadWhereAJsonArgumentIsRead) {
  TestApp t;
  // Invoked on the command table directly, since the payload here is raw bytes and not a JSON
  // object.
  auto answer = t.app->commands().invoke("main", "https://dovrik.com/desktop", "computer_remove_server",
                                         shell::Bytes{{1, 2, 3}});
  EXPECT_EQ(answer.get(), Answer::failure("invalid args `address` for command `computer_remove_server`: command "
                                          "computer_remove_server expected a value for key address but the IPC call "
                                          "used a bytes payload"));
  // A command that reads no JSON argument does not mind.
  EXPECT_TRUE(t.app->commands().invoke("main", "", "computer_servers", shell::Bytes{{1}}).get().ok);
}

TEST(Dispatch, AFailedArgumentLeavesTheSettingsAlone) {
  TestApp t;
  std::string before = testing::read_file(t.home.settings_file());
  // Token and api are good and only user fails, so a command that stored each argument as it was
  // read would leave half a pairing behind.
  EXPECT_FALSE(t.call("computer_pair", parse(R"({"token":"dk_x","api":"https://dovrik.com","user":7})")).ok);
  EXPECT_FALSE(t.call("computer_remove_folder", parse(R"({"folder":["~/"]})")).ok);
  EXPECT_EQ(testing::read_file(t.home.settings_file()), before);
  EXPECT_FALSE(t.settings().pairing.has_value());
}

TEST(Dispatch, InlineCommandsAnswerBeforeTheInvocationReturns) {
  TestApp t;
  auto inline_answer = t.invoke("computer_servers");
  // A wait of zero seconds only asks whether the answer is there already; it gives the command no
  // time to finish.
  EXPECT_EQ(inline_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Leaves the question for computer_set_enabled open, so that its task is still waiting when the
  // future is looked at.
  t.dialogs->never_answer();
  auto task_answer = t.invoke("computer_set_enabled", parse(R"({"enabled":true})"));
  // The task must be waiting on the fake clock before the clock is advanced; an earlier advance
  // could pass before the wait has begun.
  ASSERT_TRUE(t.clock.await_waiting(1));
  EXPECT_EQ(task_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Ends the wait for the unanswered question without real time passing. No answer counts as no
  // consent, so enabled stays false.
  t.clock.advance(std::chrono::seconds(600));
  EXPECT_EQ(task_answer.get(), Answer::success(parse(R"({"enabled":false})")));
}

TEST(Dispatch, UpdateCommandsTellThatNoUpdateWaits) {
  TestApp t;
  // A fresh Pending holds no update: asking for one answers null, while restarting into one is an
  // error.
  t.app->manage(std::make_shared<update::Pending>());
  EXPECT_EQ(t.call("update_ready"), Answer::success(nullptr));
  EXPECT_EQ(t.call("update_restart"), Answer::failure("no update is waiting"));
}

TEST(Dispatch, TheResidentAttentionIsKeptForTheTrayAndAnswersNull) {
  TestApp t;
  auto resident = std::make_shared<resident::Resident>();
  t.app->manage(resident);
  // Returns a copy made under the lock, so the checks below read it without holding the lock that
  // the command needs.
  auto report = [&] {
    std::lock_guard lock(resident->attention_lock);
    return resident->attention;
  };
  EXPECT_EQ(t.call("resident_attention", parse(R"({"needs":2,"running":1,"lines":["a","b"]})")),
            Answer::success(nullptr));
  ASSERT_TRUE(report());
  EXPECT_EQ(report()->lines, (std::vector<std::string>{"a", "b"}));
  // Each report replaces the one before it as a whole: with lines left out, the old "a" and "b"
  // are gone rather than kept.
  EXPECT_EQ(t.call("resident_attention", parse(R"({"needs":0,"running":3})")), Answer::success(nullptr));
  EXPECT_EQ(report()->running, 3u);
  EXPECT_TRUE(report()->lines.empty());
  // A refused argument changes nothing.
  EXPECT_FALSE(t.call("resident_attention", parse(R"({"needs":-1,"running":0})")).ok);
  // The refused call carried a valid running of 0, so the 3 shows that nothing of it was stored.
  EXPECT_EQ(report()->running, 3u);
}

}  // namespace
}  // namespace dovrik::computer::commands
