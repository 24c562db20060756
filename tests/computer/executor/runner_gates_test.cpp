#include "computer/road/gates.h"
#include "computer/executor/act_performer.h"

#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/frame/frame_registry.h"
#include "computer/settings_changes.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::road {
namespace {

using executor::run_act;

using namespace std::chrono_literals;

Json refused(const std::string& sentence, std::optional<std::string> reason = std::nullopt) {
  Json record = {{"act", "refused"}, {"subject", ""}, {"changed", false}};
  if (reason) record["reason"] = *reason;
  return Json{{"success", false}, {"receipt", sentence}, {"record", record}};
}

class RunActTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<Computer> computer = open_computer(home.platform, clock);
  Services services = startup::make_services(*computer);

  Json run(const char* act) { return run_act(*computer, services, Json::parse(act)); }
  frame::FrameRegistry& frames() { return *services.frame_registry; }
};

TEST_F(RunActTest, SwitchedOffRefusesEveryActFirst) {
  for (const char* act : {R"({"name":"ComputerFiles","arguments":{"path":"~"}})", R"({"name":"Bogus"})", R"({})",
                          R"({"name":"AppRead","nonce":"n","arguments":{"app":"Notes"}})", R"("text")"})
    EXPECT_EQ(run(act), refused(std::string(kSwitchedOffSentence), "off")) << act;
}

TEST_F(RunActTest, NamesOutsideTheTableAreNotReached) {
  switch_on(*computer, home.path().string());
  for (const char* act : {R"({})", R"({"name":"computerfiles"})", R"({"name":["ComputerFiles"]})",
                          R"({"name":"ComputerFiles "})"})
    EXPECT_EQ(run(act), refused(std::string(kNotReachedSentence), "no_means")) << act;
}

TEST_F(RunActTest, RunnersOwnRefusals) {
  switch_on(*computer, home.path().string());
  struct Case {
    const char* act;
    Json answer;
  } cases[] = {
      // Without the application there is no one to ask and no coding or installing at all.
      {R"({"name":"ProgramInstall"})", refused(std::string(kNotReachedSentence), "no_means")},
      {R"({"name":"CodeStop","arguments":[]})", refused(std::string(kNotReachedSentence), "no_means")},
      {R"({"name":"ComputerEditFile","arguments":{"path":" ~/notes.TXT "}})",
       refused("Only a Word, Excel or PowerPoint file, a PDF, or on a Mac a Keynote, Pages or Numbers file, is changed "
               "this way; a text file is written whole with ComputerWriteFile.")},
      {R"({"name":"ComputerEditFile","arguments":{"path":"~/notes.txt","set":null}})",
       refused("~/notes.txt does not exist.")},
      // A PDF's edit reaches its own handler, whatever the case of its extension.
      {R"({"name":"ComputerEditFile","arguments":{"path":"~/form.PDF"}})", refused("~/form.PDF does not exist.")},
      {R"({"name":"ComputerFiles"})",
       refused("No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt.")},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.act), c.answer) << c.act;
}

TEST_F(RunActTest, PausedAppHoldsItsActsThenRefuses) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Notes", "", {"notepad"}, "", 77, true}});
  frames().pause_process(77);
  // Quitting the app the member took over waits for them as reading it does.
  for (const char* act : {R"({"name":"AppRead","nonce":"n1","by":"Ada","arguments":{"app":"notepad"}})",
                          R"({"name":"ComputerQuit","nonce":"n2","by":"Ada","arguments":{"app":"Notes"}})"}) {
    auto answer = std::async(std::launch::async, [&] { return run(act); });
    ASSERT_TRUE(clock.await_waiting(1)) << act;
    clock.advance(frame::FrameRegistry::kPausedWait);
    EXPECT_EQ(answer.get(),
              refused("Nothing was done: they are working in Notes themselves, so work there is paused until they "
                      "press Continue on it. Tell them that in one line; do not try another way.",
                      "paused"))
        << act;
  }
}

TEST_F(RunActTest, ClaimIsReleasedAfterTheHandler) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Notes", "", {}, "", 77, false}});
  EXPECT_EQ(run(R"({"name":"AppAct","nonce":"n1","arguments":{"app":"Notes"}})")["receipt"],
            "Could not act in Notes: Notes did not answer in time.");
  EXPECT_EQ(frames().frames_to_draw().size(), 1u);
  frames().keep_working_sessions(std::vector<std::string>{});
  EXPECT_EQ(frames().session_count(), 0u);  // no claim kept it
}

TEST_F(RunActTest, ActsThatNeedNoGatePassIt) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Notes", "", {}, "", 77, false}});
  frames().pause_process(77);
  // No nonce, an app that is not running, an app the guards refuse, a file no app holds open.
  for (const char* act : {R"({"name":"AppSee","arguments":{"app":"Notes"}})",
                          R"({"name":"AppRead","nonce":"n","arguments":{"app":"Paint"}})",
                          R"({"name":"AppRead","nonce":"n","arguments":{"app":"Terminal"}})"})
    EXPECT_NE(run(act)["record"]["reason"], "paused") << act;
  Json deck = run(R"({"name":"ComputerReadFile","nonce":"n","arguments":{"path":"~/deck.key"}})");
  EXPECT_EQ(deck["success"], false);
  EXPECT_NE(deck["record"].value("reason", ""), "paused");
  EXPECT_EQ(frames().session_count(), 0u);
}

}  // namespace
}  // namespace dovrik::computer::road
