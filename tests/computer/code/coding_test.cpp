/*
 * Tests the handling of coding agents from single lines of agent output up to a run ordered
 * through a polled server. The first tests feed text and hand-made records straight to the parsers
 * and the outcome builder; the fixture's tests start scripts as real processes and mostly look at
 * them through the answers to acts. Limits are counted on the fake clock, so where a call blocks
 * until a limit, a second thread waits for that deadline to be set and then advances the clock.
 * The steady clock beside it proves that the call came back early in real time. A test that stops
 * an agent must first see its ready file, or the signal could arrive before the script ignores it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "computer/code/agent_log.h"
#include "computer/code/agents.h"
#include "computer/code/coding_acts.h"
#include "computer/code/outcome.h"
#include "computer/code/run_captured.h"
#include "computer/code/coding_commands.h"
#include "computer/executor/poll_loop.h"
#include "computer/code/coding_fixture.h"
#include "support/fake_server.h"

namespace dovrik::computer::code {
namespace {

using namespace std::chrono_literals;
using base::Json;

TEST(AgentLog, KeepsCommandsFilesDenialsAndResult) {
  AgentLog log;
  // One command more than the log keeps: b0 to b50 are 51, so the oldest record is dropped and
  // `cut` is set, while the count still says 51.
  for (int i = 0; i < 51; ++i)
    take_agent_event(log, R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"b)" + std::to_string(i) +
                              R"(","name":"Bash","input":{"command":"echo )" + std::to_string(i) + R"("}}]}})");
  EXPECT_EQ(log.commands.size(), 50u);
  EXPECT_EQ(log.commands_run, 51u);
  EXPECT_TRUE(log.cut);
  take_agent_event(log, R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b50","is_error":true,
      "content":[{"type":"text","text":"line one"},{"type":"image"},{"type":"text","text":"failed"}]}]}})");
  // The result finds its command by `tool_use_id`. Its text parts are joined with a newline and
  // the image part is left out.
  EXPECT_EQ(log.commands.back().ok, false);
  EXPECT_EQ(log.commands.back().tail, "line one\nfailed");

  // An edit counts as a changed file once its result comes back without an error. e1 and e2 name
  // the same file and give one entry, e3 failed and gives none, and e4 has an empty `file_path`,
  // so its `notebook_path` is taken. A result for an unknown id and lines that are blank, not an
  // object or not JSON change nothing.
  for (const char* line : {
           R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"e1","name":"Edit","input":{"file_path":"/p/a.c"}}]}})",
           R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"e2","name":"Edit","input":{"file_path":"/p/a.c"}}]}})",
           R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"e3","name":"Write","input":{"file_path":"/p/b.c"}}]}})",
           R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"e4","name":"NotebookEdit","input":{"file_path":"","notebook_path":"/p/n.ipynb"}}]}})",
           R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"e1"},{"type":"tool_result","tool_use_id":"e2"},
               {"type":"tool_result","tool_use_id":"e3","is_error":true},{"type":"tool_result","tool_use_id":"e4"},
               {"type":"tool_result","tool_use_id":"never"}]}})",
           "   ", "[1,2]", "not json",
           R"({"type":"assistant","message":{"content":[{"type":"text","text":"  almost done \n"}]}})",
           R"({"type":"result","subtype":"success","permission_denials":[{"tool_name":"Bash","tool_use_id":"b49","tool_input":{"command":"rm -rf /"}},
               {"tool_name":"WebFetch","tool_input":{"url":"https://x"}}],"num_turns":-1,"total_cost_usd":2})",
       })
    take_agent_event(log, line);
  EXPECT_EQ(log.files, (std::vector<std::string>{"/p/a.c", "/p/n.ipynb"}));
  EXPECT_EQ(log.last_text, "almost done");
  // The denied b49 never ran, so it is taken off the count: 51 - 1 = 50. The denied WebFetch is
  // not a command and takes nothing off.
  EXPECT_EQ(log.commands_run, 50u);
  EXPECT_EQ(log.commands.back().id, "b50");
  ASSERT_EQ(log.denials.size(), 2u);
  // A denied command is shown as its bare text; for another tool the whole input is kept as
  // compact JSON.
  EXPECT_EQ(log.denials[0].input, "rm -rf /");
  EXPECT_EQ(log.denials[1].input, R"({"url":"https://x"})");
  ASSERT_TRUE(log.result);
  EXPECT_FALSE(log.result->is_error);
  // A negative number of turns is left unset rather than stored, while the whole number 2 is
  // accepted as a cost.
  EXPECT_FALSE(log.result->turns);
  EXPECT_EQ(log.result->cost_usd, 2.0);
  // A later result replaces the earlier one, and a subtype other than success makes it an error
  // even though the event has no `is_error`.
  take_agent_event(log, R"({"type":"result","subtype":"error_max_turns","num_turns":3})");
  EXPECT_TRUE(log.result->is_error);
  EXPECT_EQ(log.result->turns, 3u);
}

TEST(AgentVersion, ReadsTheFirstLineThatNamesTheAgent) {
  struct Case {
    const char* output;
    // An empty value means that no version may be read from the output. In the second case the
    // first line is skipped, the sign and leading zeros of the next are dropped, so that +02.0.014
    // becomes 2.0.14, and the later 3.0.0 is not looked at. Exactly three numbers are required,
    // the agent's name must match in case, and a number with twenty digits of 9 is refused because
    // it does not fit in 64 bits.
    std::optional<std::string> version;
  } cases[] = {
      {"2.0.14 (Claude Code)\n", "2.0.14"},
      {"warming up\n +02.0.014 (Claude Code) \n3.0.0 (Claude Code)", "2.0.14"},
      {"v2.0.14 (Claude Code)", std::nullopt},
      {"2.0 (Claude Code)", std::nullopt},
      {"2.0.14.1 (Claude Code)", std::nullopt},
      {"2.0.14 (claude code)", std::nullopt},
      {"2..14 (Claude Code)", std::nullopt},
      {"99999999999999999999.0.1 (Claude Code)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto v = agent_version(c.output);
    EXPECT_EQ(v ? std::optional(v->text) : std::nullopt, c.version);
  }
  // The folder name must go on to a version after the agent's name, and the match is
  // case-sensitive.
  EXPECT_TRUE(is_agent_extension("anthropic.claude-code-2.0.14-linux-x64"));
  EXPECT_FALSE(is_agent_extension("anthropic.claude-code"));
  EXPECT_FALSE(is_agent_extension("Anthropic.claude-code-2.0.14"));
}

TEST(CodingOutcome, CountsAndSentencesFollowTheState) {
  testing::TempHome home;
  base::FakeClock clock;
  auto computer = open_computer(home.platform, clock);
  Coding coding(computer, std::make_shared<works::Works>(clock));
  AgentLog log;
  // The first path lies in the session's folder and is reported relative to it, as src/a.c; the
  // second lies outside and stays absolute.
  log.files = {(home.path() / "proj/src/a.c").string(), "/elsewhere/b.c"};
  for (int i = 0; i < 12; ++i) log.commands.push_back(CommandRecord{std::to_string(i), "c", "", std::nullopt});
  log.commands_run = 12;
  log.denials = {{"Bash", "x"}, {"Write", "y"}};
  // With no end time set, this view describes a session that is still running.
  SessionView view{"s1", home.path() / "proj", "2026-01-01T00:00:00Z", "", "auto", {"2.0.14", "/c", true}, {}, {}, {}};
  Json running = build_coding_outcome(coding, log, view, {{"sessions", Json::array()}});
  EXPECT_EQ(running["receipt"],
            "Claude Code is still working in proj: 2 files changed, 12 commands run, 2 denied by Claude's safety check so far.");
  // A running session shows 5 of its commands and counts the others: 12 - 5 = 7.
  EXPECT_EQ(running["commands"].size(), 5u);
  EXPECT_EQ(running["commands_not_shown"], 7);
  EXPECT_EQ(running["files"], (Json{"src/a.c", "/elsewhere/b.c"}));
  // The order of the keys is checked too, not only their presence. The extra field passed in by
  // the caller, `sessions`, comes after `started_at` and before the log's own fields.
  std::vector<std::string> keys;
  for (auto& [k, v] : running.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "receipt", "record", "session", "folder", "agent", "state",
                                            "full_control", "started_at", "sessions", "commands_not_shown", "result",
                                            "files", "commands", "denied"}));

  // An end time together with a reason means that dovrik ended the session. The log is empty here,
  // so the receipt gives zero counts and leaves out the part about denials.
  view.ended_at = "2026-01-01T00:01:00Z";
  view.reason = EndReason::stop;
  view.mode = "acceptEdits";
  Json stopped = build_coding_outcome(coding, AgentLog{}, view, {});
  EXPECT_EQ(stopped["receipt"],
            "Claude Code was stopped in proj by Stop; what it changed stays: 0 files changed, 0 commands run.");
  EXPECT_EQ(stopped["stopped"], "stop");

  // Without a reason the agent ended by itself, and exit code 1 makes that an error. The request
  // to log in is found on the second line of its error output, despite the carriage return, and
  // becomes `signin`.
  view.reason.reset();
  view.exit_code = 1;
  view.errors = "working...\nPlease run /login\r\n";
  Json signin = build_coding_outcome(coding, AgentLog{}, view, {});
  EXPECT_EQ(signin["error"], "signin");
  // With no error output to quote, the receipt falls back on the exit code.
  view.errors = "";
  EXPECT_EQ(build_coding_outcome(coding, AgentLog{}, view, {})["receipt"],
            "Claude Code ended on an error in proj: it exited with code 1");

  AgentLog big;
  // The tails alone come to 50 x 600 = 30,000 characters. The outcome must be shortened until its
  // compact JSON fits the limit, must say that it was cut, and must still name the command in the
  // last entry it keeps.
  for (int i = 0; i < 50; ++i) big.commands.push_back(CommandRecord{std::to_string(i), "c", std::string(600, 'x'), true});
  Json cut = build_coding_outcome(coding, big, view, {});
  EXPECT_LE(base::to_compact(cut).size(), kOutcomeLimit);
  EXPECT_EQ(cut["cut"], true);
  EXPECT_EQ(cut["commands"].back()["command"], "c");
}

TEST_F(CodingTest, RunCapturedIsBoundedAndTakesOnlyCleanExits) {
  auto ok = t.home.write("ok.sh", "#!/bin/sh\necho \"hello $1\"\n");
  auto fails = t.home.write("fails.sh", "#!/bin/sh\necho out\nexit 1\n");
  auto slow = t.home.write("slow.sh", "#!/bin/sh\nsleep 30\n");
  for (auto& p : {ok, fails, slow}) ::chmod(p.c_str(), 0755);
  const platform::Programs& programs = *t.home.platform.programs;
  EXPECT_EQ(run_captured(programs, t.clock, ok, "x"), "hello x\n");
  EXPECT_EQ(run_captured(programs, t.clock, fails, "x"), std::nullopt);
  // A folder cannot be run as a program; the failed start gives no value, just as a bad exit does.
  EXPECT_EQ(run_captured(programs, t.clock, t.home.path(), "x"), std::nullopt);
  // `run_captured` blocks this thread, so another one has to move the clock. It first waits until
  // the deadline is set: time advanced before that would not count towards the limit, and the call
  // would go on waiting.
  std::thread advance([&] {
    ASSERT_TRUE(t.clock.await_deadline(t.clock.now() + kRunLimit));
    t.clock.advance(kRunLimit);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_captured(programs, t.clock, slow, "x"), std::nullopt);
  advance.join();
  // The script sleeps for 30 real seconds, so returning in under 5 shows that the limit ended the
  // wait and not the script.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // `run_program` does not mind the exit code 1; there is no value here because the printed word
  // `out` is not JSON.
  EXPECT_EQ(run_program(programs, t.clock, fails, {}, std::nullopt), std::nullopt);
}

// A program's output is read as one JSON value whatever its exit code; its input is handed over whole and then
// closed, and with none it is closed at once.
TEST_F(CodingTest, RunProgramGivesWhatTheProgramPrintsAsJson) {
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = t.home.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  };
  struct Case {
    std::string name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::optional<Json> gives;
  };
  // The large input is 1 << 20 = 1,048,576 bytes, more than a pipe holds by default, so it cannot
  // be handed over in one go. count.sh must receive every byte, and the number it prints is itself
  // a JSON value. unread.sh ends without reading, so the rest of its input has nowhere to go, and
  // its output must still be taken.
  const std::vector<Case> cases = {
      {"JSON, then exit code 3", script("three.sh", "echo '{}'\nexit 3\n"), {}, std::nullopt, Json::object()},
      {"nothing printed", script("quiet.sh", "exit 0\n"), {}, std::nullopt, std::nullopt},
      {"not JSON", script("words.sh", "echo done\n"), {}, std::nullopt, std::nullopt},
      {"a folder", t.home.path(), {}, std::nullopt, std::nullopt},
      {"no file", t.home.path() / "missing", {}, std::nullopt, std::nullopt},
      {"its arguments", script("args.sh", "printf '[\"%s\",\"%s\"]' \"$1\" \"$2\"\n"), {"signal", "w1"},
       std::nullopt, Json::array({"signal", "w1"})},
      {"its input, given back", script("echo.sh", "cat\n"), {}, R"({"a":[1,2]})", Json{{"a", {1, 2}}}},
      {"a large input, counted", script("count.sh", "wc -c | tr -d ' \\n'\n"), {}, std::string(1 << 20, 'x'),
       Json(1 << 20)},
      {"no input: its end comes at once", script("reads.sh", "cat >/dev/null\necho '[\"read\"]'\n"), {},
       std::nullopt, Json::array({"read"})},
      {"an input it never reads", script("unread.sh", "echo '{\"ok\":true}'\nexit 1\n"), {},
       std::string(1 << 20, 'x'), Json{{"ok", true}}},
  };
  const platform::Programs& programs = *t.home.platform.programs;
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_program(programs, t.clock, c.program, c.arguments, c.input), c.gives) << c.name;
    // A program left waiting for the end of its input would hang here, since nothing moves the
    // fake clock in this test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }
}

// The run is bounded even while its input is still being handed over: a program that neither reads it nor ends is
// ended at the limit.
TEST_F(CodingTest, RunProgramEndsAProgramThatNeitherReadsItsInputNorEnds) {
  auto stuck = t.home.write("stuck.sh", "#!/bin/sh\nsleep 30\n");
  ::chmod(stuck.c_str(), 0755);
  std::thread advance([&] {
    EXPECT_TRUE(t.clock.await_deadline(t.clock.now() + kRunLimit));
    t.clock.advance(kRunLimit);
  });
  auto start = std::chrono::steady_clock::now();
  // The script never reads, so the pipe fills and the 1 MiB can't be handed over in full. The
  // limit has to hold during the writing as well, not just while waiting for output.
  EXPECT_EQ(run_program(*t.home.platform.programs, t.clock, stuck, {}, std::string(1 << 20, 'x')), std::nullopt);
  advance.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(CodingTest, NewestAgentComesFirstAndOnlyASupportedListIsKept) {
  // This agent's help lacks the flag, so it is listed but not supported.
  write_agent(".local/bin/claude", "2.0.14 (Claude Code)", "no such flag\n", "");
  write_agent(".vscode/extensions/anthropic.claude-code-2.1.0/resources/native-binary/claude", "2.1.0 (Claude Code)",
              kHelpWithFlag, "");
  // The version is the highest of all, but the capital A keeps the folder from being taken as an
  // agent extension.
  write_agent(".vscode/extensions/Anthropic.claude-code-9.0.0/resources/native-binary/claude", "9.0.0 (Claude Code)",
              kHelpWithFlag, "");
  std::filesystem::create_directories(t.home.path() / ".claude/local");
  // A second way to the same program: the link must not add a third entry, and the path reported
  // below is that of the real file.
  std::filesystem::create_symlink(t.home.path() / ".local/bin/claude", t.home.path() / ".claude/local/claude");
  auto agents = coding->find_coding_agents();
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].version, "2.1.0");
  EXPECT_TRUE(agents[0].supported);
  EXPECT_EQ(agents[1].path, t.home.path() / ".local/bin/claude");
  EXPECT_FALSE(agents[1].supported);
  // Kept: a newer program laid now is not seen until the list is 600 s old.
  write_agent(".local/bin/claude", "3.0.0 (Claude Code)", kHelpWithFlag, "");
  EXPECT_EQ(coding->find_coding_agents()[0].version, "2.1.0");
  // Moving the clock by exactly `kAgentsKept` is enough for the next call to look again.
  t.clock.advance(kAgentsKept);
  EXPECT_EQ(coding->find_coding_agents()[0].version, "3.0.0");
}

TEST_F(CodingTest, OutdatedAndMissingAgentsAreRefusedBeforeAnyQuestion) {
  // No agent has been laid yet. The folder has not been let in either, so a question shown too
  // early would be caught by the check on dialogs below.
  Json none = act("CodeRun", {{"folder", "~/proj"}, {"brief", "make it pass"}});
  EXPECT_EQ(none["record"]["reason"], "no_means");
  EXPECT_TRUE(none["receipt"].get<std::string>().starts_with(
      "Nothing was handed over: Claude Code is not installed on this computer. Install it:"));
  // The record repeats the folder as the caller wrote it, not as a full path.
  EXPECT_EQ(none["record"]["subject"], "~/proj");

  // The agent is noticed without moving the clock, because a list with no supported agent in it is
  // not kept.
  write_agent(".local/bin/claude", "1.9.3 (Claude Code)", "Usage: claude\n", kWritesOneFile);
  Json old = act("CodeRun", {{"folder", "~/proj"}, {"brief", "make it pass"}});
  EXPECT_EQ(old["record"]["reason"], "outdated");
  EXPECT_EQ(old["receipt"], "Nothing was handed over: Claude Code 1.9.3 is older than dovrik works with \u2014 the member "
                            "updates it (`claude update`), and it can be handed work again. Tell them in one line.");
  EXPECT_TRUE(t.dialogs->shown().empty());
  // The outdated agent is still there, yet the reason is not `outdated`: a brief of nothing but
  // spaces is refused before the agent is considered.
  EXPECT_EQ(act("CodeRun", {{"folder", "~/proj"}, {"brief", "  "}})["record"]["reason"], "no_means");
}

TEST_F(CodingTest, StopEndsAnAgentThatIgnoresTheGracefulSignal) {
  write_agent(kIgnoresStop);
  allow_proj();
  Json started = act("CodeRun", {{"folder", "~/proj"}, {"brief", "wait"}});
  ASSERT_EQ(started["state"], "running") << started.dump();
  // Holding the session lets the test use its process id after the agent has ended.
  SessionRef session = coding->find_session_by_id(started["session"].get<std::string>());
  ASSERT_TRUE(session);
  // The trailing slash makes no difference: it is the same folder, and a folder with a running
  // session takes no second one.
  EXPECT_EQ(act("CodeRun", {{"folder", "~/proj/"}, {"brief", "more"}})["record"]["reason"], "busy");
  // The script makes this file right after it starts to ignore the signal. A stop sent earlier
  // would end it gracefully, and the forced stop would never be tried.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(t.home.path() / ".local/bin/claude.ready"); }));

  auto real_start = std::chrono::steady_clock::now();
  std::thread force([&] {
    // The forced stop's 5 s pass on the clock once the graceful stop is sent.
    ASSERT_TRUE(t.clock.await_deadline(t.clock.now() + kForceAfter));
    t.clock.advance(kForceAfter);
  });
  Json stopped = act("CodeStop", {{"folder", "~/proj"}});
  force.join();
  EXPECT_EQ(stopped["receipt"], "Stopped Claude Code in proj; what it changed stays.");
  // The agent's process id is also the id of its group, so this covers the `sleep` child, which
  // must not outlive the agent.
  EXPECT_TRUE(testing::eventually([&] { return !group_alive(session->pid); }, 6s));
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 6s);
  Json read = act("CodeRead", {{"session", started["session"]}});
  EXPECT_EQ(read["state"], "stopped");
  EXPECT_EQ(read["stopped"], "stop");
  // Stopping an ended session is answered plainly and leaves its recorded state alone.
  EXPECT_EQ(act("CodeStop", {{"session", started["session"]}})["receipt"],
            "Claude Code had already ended in proj; nothing was stopped.");
}

// The script prints the opening of the event, 3 x 1,048,576 = 3,145,728 letters and the closing
// with no newline between them, so the reader meets one line well over its limit. It must drop
// that line up to the newline and go on with the next.
TEST_F(CodingTest, AnOverlongOutputLineIsCutWithANoteAndTheLinesAfterItAreRead) {
  // 3 MiB of words in one event, then the agent's last events.
  write_agent(R"(cat > /dev/null
printf '%s' '{"type":"assistant","message":{"content":[{"type":"text","text":"'
head -c 3145728 /dev/zero | tr '\0' x
echo '"}]}}'
echo '{"type":"assistant","message":{"content":[{"type":"text","text":"after the long line"}]}}'
echo '{"type":"result","subtype":"success","is_error":false,"result":"Done.","num_turns":2}'
)");
  allow_proj();
  Json started = act("CodeRun", {{"folder", "~/proj"}, {"brief", "talk a lot"}});
  ASSERT_EQ(started["state"], "running") << started.dump();
  SessionRef session = coding->find_session_by_id(started["session"].get<std::string>());
  ASSERT_TRUE(session);
  ASSERT_TRUE(testing::eventually([&] { return session->has_ended(); }, 10s));
  Json read = act("CodeRead", {{"session", started["session"]}});
  EXPECT_EQ(read["state"], "finished");
  EXPECT_EQ(read["result"], "Done.");
  EXPECT_EQ(read["turns"], 2);
  EXPECT_EQ(read["note"], "A line of Claude Code's output was longer than the 1 MB dovrik reads, so it was cut and "
                          "not read.");
  // The log may be read only with its mutex held, as the session shares it with whatever fills it.
  std::lock_guard lock(session->log_mutex);
  EXPECT_EQ(session->log.last_text, "after the long line");
}

TEST_F(CodingTest, QuittingStopsRunningSessions) {
  write_agent(kIgnoresStop);
  allow_proj();
  Json started = act("CodeRun", {{"folder", "~/proj"}, {"brief", "wait"}});
  ASSERT_EQ(started["state"], "running") << started.dump();
  SessionRef session = coding->find_session_by_id(started["session"].get<std::string>());
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(t.home.path() / ".local/bin/claude.ready"); }));
  // Quitting uses the same two steps as CodeStop, so the call below blocks until the clock passes
  // the forced stop.
  std::thread force([&] {
    ASSERT_TRUE(t.clock.await_deadline(t.clock.now() + kForceAfter));
    t.clock.advance(kForceAfter);
  });
  stop_sessions_at_quit(*t.app);
  force.join();
  EXPECT_TRUE(testing::eventually([&] { return session->has_ended(); }, 6s));
  EXPECT_FALSE(group_alive(session->pid));
  // Asking by folder finds the session without its id, and the reason tells a quit from a stop
  // that was asked for.
  EXPECT_EQ(act("CodeRead", {{"folder", "~/proj"}})["stopped"], "quit");
}

TEST_F(CodingTest, SignInStartsAWorkUnlessSignedIn) {
  auto agent = write_agent();
  // A status that can't be read as JSON counts as not signed in, so a sign-in is started.
  t.home.write(".local/bin/claude.status", "not json");
  Json answer = act("CodeSignIn");
  EXPECT_EQ(answer["record"]["act"], "signing_in");
  std::string id = answer["session"];
  EXPECT_TRUE(id.starts_with("signin-"));
  // The script's login exits at once with code 0, which completes the work with success; its id is
  // the session named in the answer.
  ASSERT_TRUE(testing::eventually([&] { return !work_list->recently_done_works().empty(); }));
  EXPECT_EQ(work_list->recently_done_works(), std::vector<std::string>{id});
  auto state = work_list->work_state(id);
  ASSERT_TRUE(state && std::holds_alternative<works::Answered>(*state));
  EXPECT_EQ(std::get<works::Answered>(*state).result, (Json{{"success", true}}));

  // The status is asked for again at each act, so the changed file takes effect at once and the
  // answer is `signed_in`.
  t.home.write(".local/bin/claude.status", R"({"loggedIn": true})");
  EXPECT_EQ(act("CodeSignIn")["record"]["act"], "signed_in");
}

TEST_F(CodingTest, CodingCommandsShowAskAndForget) {
  write_agent();
  allow_proj();
  Json shown = commands::computer_coding(*t.app, *t.computer);
  EXPECT_EQ(shown, (Json{{"agent", {{"name", "Claude Code"}, {"version", "2.0.14"}, {"outdated", false}}},
                         {"folders", {"~/proj"}},
                         {"full", Json::array()}}));
  // Full control can be given only to a folder already let in, so this is refused with an error.
  EXPECT_EQ(commands::computer_coding_full(*t.app, *t.computer, "~/other", true).error(),
            "A coding agent was never let into that folder; it is let in the first time work is handed over there.");
  // The answer is prepared first, because the call below asks the member and needs it before it
  // can return.
  t.dialogs->press("Give full control");
  auto given = commands::computer_coding_full(*t.app, *t.computer, " ~/proj/ ", true);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, (Json{{"given", true}, {"folders", {"~/proj"}}, {"full", {"~/proj"}}}));
  EXPECT_EQ(t.dialogs->shown().back().title, "Give Claude Code full control in proj?");
  // The settings hold the full path, while replies shorten it with `~`. The spaces and trailing
  // slash in the request are gone from both.
  EXPECT_EQ(t.settings().coding_full, std::vector<std::string>{proj()});

  Json full_run = act("CodeRun", {{"folder", "~/proj"}, {"brief", "go"}});
  EXPECT_EQ(full_run["full_control"], true);
  // The fake agent may be seen between making its arguments file and writing it.
  EXPECT_TRUE(testing::eventually([&] {
    return std::filesystem::exists(t.home.path() / ".local/bin/claude.args") &&
           t.home.read(".local/bin/claude.args").find("--permission-mode auto --session-id") != std::string::npos;
  }));

  // Forgetting a folder also takes back its full control; otherwise letting it in again later
  // would bring that back without a question.
  EXPECT_EQ(commands::computer_forget_coding(*t.app, *t.computer, "  ~/proj/ "), (Json{{"folders", Json::array()}}));
  EXPECT_TRUE(t.settings().coding_full.empty());
}

// The whole road: the poll hands over the act, the member is asked, the agent works, and the poll reports.
TEST_F(CodingTest, HandOffThroughTheServerAsksReadsAndReportsTheFolderDone) {
  testing::FakeServer server;
  write_agent();
  set_pairing(*t.computer, "tok-1", server.base(), "user-1");
  // `this->` is needed because the new variable hides the method of the same name, even in its own
  // initialiser.
  auto services = std::make_shared<Services>(this->services());
  // Each function holds its own shared pointer, so the object it asks lives as long as the
  // services do.
  services->ended_coding_sessions = [c = coding] { return c->ended_coding_sessions(); };
  services->recently_done_works = [w = work_list] { return w->recently_done_works(); };
  t.computer->settings_changed().try_take();
  executor::spawn_poll_acts(t.app->runtime(), t.computer, "0.14.41", services);
  // The folder has not been let in, so the act will ask; the answer is ready before the poll hands
  // the act over.
  t.dialogs->press("Allow");
  server.queue_poll(testing::reply(200, R"({"acts":[{"call_id":"c1","nonce":"n1","name":"CodeRun",
      "arguments":{"folder":"~/proj","brief":"Add a.c; make test must pass."}}]})"));
  // Three posts belong to this one act, in order: the question being asked, null once it is
  // answered, and the result.
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/c1", 3));
  auto posts = server.requests_to("POST", "/api/executor/acts/c1");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].path, "/api/executor/acts/c1/asking");
  EXPECT_EQ(*base::parse_json_strict(posts[0].body),
            (Json{{"asking", "Let your dovrik agents hand work to Claude Code in proj?"}}));
  EXPECT_EQ(*base::parse_json_strict(posts[1].body), (Json{{"asking", nullptr}}));
  Json ran = (*base::parse_json_strict(posts[2].body))["result"];
  EXPECT_EQ(ran["receipt"], "Handed to Claude Code in proj; it is working.");
  // Allowing the question also stores the folder, so later runs there need not ask.
  EXPECT_EQ(t.settings().coding, std::vector<std::string>{proj()});
  std::string session = ran["session"];

  SessionRef s = coding->find_session_by_id(session);
  ASSERT_TRUE(s);
  // Reading before the agent has ended would report it as running, not finished.
  ASSERT_TRUE(testing::eventually([&] { return s->has_ended(); }));
  server.queue_poll(testing::reply(200, R"({"acts":[{"call_id":"c2","nonce":"n2","name":"CodeRead",
      "arguments":{"session":")" + session + R"("}}]})"));
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/c2", 1));
  Json read = (*base::parse_json_strict(server.requests_to("POST", "/api/executor/acts/c2")[0].body))["result"];
  EXPECT_EQ(read["state"], "finished");
  // The counts come from the script's events: one Write with a good result and one Bash command.
  // Its result event is printed without a newline at the end, so the text and the turns below also
  // prove that an unfinished last line is read.
  EXPECT_EQ(read["receipt"], "Claude Code finished in proj: 1 file changed, 1 command run.");
  EXPECT_EQ(read["files"], (Json{"src/a.c"}));
  EXPECT_EQ(read["result"], "Added a.c; the tests pass.");
  EXPECT_EQ(read["turns"], 4);

  // A finished folder is reported in the query of a later poll. Each round that does not find it
  // queues an empty reply, so that the waiting poll returns and the next one can carry the report.
  // The path is form-encoded because the query holds it in that form.
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& poll : server.requests_to("GET", "/api/executor/acts"))
      if (poll.query.find("done=" + base::form_encode(proj())) != std::string::npos) return true;
    server.queue_poll(testing::reply(200, R"({"acts":[]})"));
    return false;
  }));
  server.release_polls();
}

}  // namespace
}  // namespace dovrik::computer::code
