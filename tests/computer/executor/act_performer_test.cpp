#include "computer/executor/act_performer.h"

#include "computer/personal_data/rows.h"
#include "computer/road/gates.h"
#include "computer/executor/loop_fixture.h"
#include "computer/frame/frame_registry.h"
#include "support/faulty_file_writes.h"
#include "startup/services.h"

#include <future>
#include <map>
#include <mutex>
#include <type_traits>

namespace dovrik::computer::executor {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

constexpr const char* kSwitchedOff = "The member has switched This computer off in the dovrik app, so nothing was done.";
constexpr const char* kNotReached = "Nothing was done: that is not reached on a Windows computer yet.";
constexpr const char* kMac =
    "Nothing was done: the Mac's calendars, reminders, contacts, notes, photos and mail are reached on a Mac \u2014 "
    "not on this computer.";

Json refused(const std::string& sentence, std::optional<std::string> reason) {
  Json record = {{"act", "refused"}, {"subject", ""}, {"changed", false}};
  if (reason) record["reason"] = *reason;
  return Json{{"success", false}, {"receipt", sentence}, {"record", record}};
}

class ActRoadTest : public LoopTest {
 protected:
  // Hands out the acts in one poll answer and waits for `replies` answers.
  std::vector<testing::RecordedRequest> perform(const Json& acts, std::size_t replies) {
    pair();
    start();
    server.queue_poll(answer(base::to_compact(Json{{"acts", acts}})));
    EXPECT_TRUE(server.await_requests("POST", "/api/executor/acts/", replies));
    return server.requests_to("POST", "/api/executor/acts/");
  }
  static Json body(const testing::RecordedRequest& r) { return *base::parse_json_strict(r.body); }
};

// An act is given the start-up's services; none, or an empty pointer written out, does not compile.
static_assert(!std::is_constructible_v<ActInputs, base::Runtime*, std::shared_ptr<Computer>, server::ServerLink>);
static_assert(!std::is_constructible_v<ActInputs, base::Runtime*, std::shared_ptr<Computer>, server::ServerLink,
                                       std::nullptr_t>);
static_assert(std::is_constructible_v<ActInputs, base::Runtime*, std::shared_ptr<Computer>, server::ServerLink,
                                      std::shared_ptr<const Services>>);

TEST_F(ActRoadTest, PersonalDataActIsAnsweredAtItsCallId) {
  switch_on(*computer, home.path().string());
  auto replies = perform(Json::parse(R"([{"call_id":"a b/c","nonce":7,"name":"NotesRead"}])"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].path, "/api/executor/acts/a%20b%2Fc");
  EXPECT_EQ(replies[0].query, "");
  EXPECT_EQ(replies[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(replies[0].header("X-Dovrik-Executor"), "desktop/0.14.41");
  EXPECT_TRUE(replies[0].header("Content-Type").starts_with("application/json"));
  EXPECT_EQ(replies[0].body, base::to_compact(Json{{"nonce", 7}, {"result", refused(kMac, "no_means")}}));
}

TEST_F(ActRoadTest, UnknownNamesGetTheRunnersRefusal) {
  switch_on(*computer, home.path().string());
  auto replies = perform(Json::parse(R"([{"call_id":"1","nonce":"n","name":"Bogus"},
      {"call_id":"2","nonce":{"turn":[1]},"name":"computerfiles"},{"call_id":"3","name":"notesread"},
      {"nonce":"n4"},{"call_id":5,"nonce":null,"name":"ProgramInstall"}])"),
                         5);
  std::map<std::string, Json> by_path;
  for (const auto& r : replies) by_path[r.path] = body(r);
  Json not_reached = refused(kNotReached, "no_means");
  EXPECT_EQ(by_path["/api/executor/acts/1"], (Json{{"nonce", "n"}, {"result", not_reached}}));
  EXPECT_EQ(by_path["/api/executor/acts/2"], (Json{{"nonce", {{"turn", {1}}}}, {"result", not_reached}}));
  EXPECT_EQ(by_path["/api/executor/acts/3"], (Json{{"nonce", nullptr}, {"result", not_reached}}));
  // No text call id: answered at the bare path, once for each such act.
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](auto& r) { return r.path == "/api/executor/acts/"; }), 2);
}

TEST_F(ActRoadTest, SwitchedOffIsAnsweredOnEveryRoadAsItsGateSays) {
  struct Case {
    const char* act;
    bool with_reason;
  } cases[] = {
      {R"({"call_id":"office","name":"ComputerReadFile","arguments":{"path":" ~/a.DOCX "}})", false},
      {R"({"call_id":"see","name":"ComputerSee","arguments":{"from":"Docs/a.png"}})", false},
      {R"({"call_id":"open","name":"ComputerOpen","arguments":{"workspace_file":"Docs/a.png"}})", true},
      {R"({"call_id":"save","name":"ComputerSaveFile"})", false},
      {R"({"call_id":"upload","name":"ComputerUploadFile"})", false},
      {R"({"call_id":"relay","name":"Relay"})", true},
      {R"({"call_id":"code","name":"CodeRun"})", true},
      {R"({"call_id":"font","name":"FontInstall"})", true},
      {R"({"call_id":"notes","name":"NotesRead"})", true},
      {R"({"call_id":"program","name":"ProgramRead"})", true},
      {R"({"call_id":"printer","name":"PrinterPrint"})", true},
      {R"({"call_id":"setup","name":"ComputerSetUp"})", true},
      {R"({"call_id":"files","name":"ComputerFiles","arguments":{"path":"~"}})", true},
      {R"({"call_id":"bogus","name":"Bogus"})", true},
      {R"({"call_id":"none"})", true},
  };
  Json acts = Json::array();
  for (const auto& c : cases) acts.push_back(Json::parse(c.act));
  auto replies = perform(acts, std::size(cases));
  ASSERT_EQ(replies.size(), std::size(cases));
  for (const auto& c : cases) {
    std::string path = "/api/executor/acts/" + Json::parse(c.act)["call_id"].get<std::string>();
    auto it = std::find_if(replies.begin(), replies.end(), [&](auto& r) { return r.path == path; });
    ASSERT_NE(it, replies.end()) << path;
    EXPECT_EQ(body(*it)["result"], refused(kSwitchedOff, c.with_reason ? std::optional<std::string>("off")
                                                                     : std::nullopt))
        << path;
  }
}

TEST_F(ActRoadTest, TenActsRunTogetherAndEachIsAnsweredOnceThoughRepliesFail) {
  switch_on(*computer, home.path().string());
  // The member works in Notes, in front.
  home.apps->set({platform::RunningApp{"Notes", "", {}, "", 4242, true}});
  services.frame_registry->pause_process(4242);
  server.on("POST", "/api/executor/acts/", testing::reply(500, "<html>down</html>", "text/html"));
  Json acts = Json::array();
  for (int i = 0; i < 10; ++i)
    acts.push_back({{"call_id", "act-" + std::to_string(i)}, {"nonce", "n" + std::to_string(i)}, {"name", "AppRead"},
                    {"arguments", {{"app", "Notes"}}}});
  pair();
  start();
  server.queue_poll(answer(base::to_compact(Json{{"acts", acts}})));
  // Each act waits at the paused gate while the member works in Notes.
  ASSERT_TRUE(eventually([&] { return computer->running_acts.load() == 10; }));
  EXPECT_TRUE(server.requests_to("POST", "/api/executor/acts/").empty());
  services.frame_registry->continue_process(4242);

  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/", 10));
  ASSERT_TRUE(eventually([&] { return computer->running_acts.load() == 0; }));
  moment();
  auto replies = server.requests_to("POST", "/api/executor/acts/");
  std::set<std::string> paths;
  for (const auto& r : replies) paths.insert(r.path);
  EXPECT_EQ(replies.size(), 10u);
  EXPECT_EQ(paths.size(), 10u);
  EXPECT_EQ(body(replies[0])["result"]["receipt"], "Could not read Notes: Notes did not answer in time.");
  EXPECT_EQ(services.frame_registry->session_count(), 10u);  // the poll still names their turns
}

TEST_F(ActRoadTest, ActNoLongerCountsWhileItsReplyIsSent) {
  switch_on(*computer, home.path().string());
  server.hold("POST", "/api/executor/acts/");
  auto replies = perform(Json::parse(R"([{"call_id":"slow","nonce":"n","name":"Bogus"}])"), 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(computer->running_acts.load(), 0u);
  server.release_polls();
}

TEST_F(ActRoadTest, WitnessIsWrappedWithTheMachine) {
  Json answer = road::done_answer("Done");
  road::set_witness(answer, Json::array({Json{{"path", "~/a.txt"}}}));
  Json finished = finish_answer(*computer, answer);
  EXPECT_EQ(finished["witness"], (Json{{"machine", machine()}, {"files", Json::array({Json{{"path", "~/a.txt"}}})}}));
}

TEST_F(ActRoadTest, FailedBlockingJobGivesTheTwoMemberAnswer) {
  switch_on(*computer, home.path().string());
  runtime.shutdown();  // the blocking workers take no more jobs
  ActInputs inputs{&runtime, computer,
                   server::ServerLink{server::Client{}, server::ServerAccess{server.base(), "t"}, "0.14.41"},
                   std::make_shared<const Services>(services)};
  EXPECT_EQ(base::to_compact(perform_act(inputs, Json::parse(R"({"name":"ComputerFiles"})"))),
            R"({"success":false,"receipt":"The act could not run on this computer."})");
  // An act on its own task that needs no worker still answers.
  EXPECT_EQ(perform_act(inputs, Json::parse(R"({"name":"MailSend"})"))["record"]["reason"], "no_means");
}

TEST_F(ActRoadTest, ACopyThatTheQuitStopsIsStillAnswered) {
  auto writes = std::make_shared<testing::FaultyFileWrites>();
  platform::Platform platform = home.platform;
  platform.writes = writes;
  computer = open_computer(platform, clock);
  switch_on(*computer, home.path().string());
  home.write("Docs/big.bin", std::string(3u << 20, 'b'));
  pair();
  // The first bytes of the copy wait for the quit.
  std::promise<void> writing;
  std::once_flag first;
  std::stop_token quitting = runtime.stop_token();
  writes->before_write = [&] {
    std::call_once(first, [&] { writing.set_value(); });
    for (int i = 0; i < 500 && !quitting.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
  };
  start();
  server.queue_poll(answer(R"({"acts":[{"call_id":"c1","nonce":"n1","name":"ComputerCopy",)"
                           R"("arguments":{"from":"~/Docs/big.bin","to":"~/Docs/copy.bin"}}]})"));
  ASSERT_EQ(writing.get_future().wait_for(10s), std::future_status::ready);
  runtime.shutdown();

  auto replies = server.requests_to("POST", "/api/executor/acts/c1");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(body(replies[0])["result"]["receipt"],
            "Nothing was copied: dovrik was quitting, so the copy of copy.bin was stopped and nothing of it was left.");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Docs/copy.bin"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Docs/.copy.bin.dovrik"));
}

// An answer read as the program quits is handed out after the runtime stopped taking work; each of its acts, on a
// task or on a worker, kept by the poll's thread or not, is still answered once.
TEST_F(ActRoadTest, ActsOfAnAnswerReadAsTheProgramQuitsAreStillAnswered) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Notes", "", {}, "", 4242, false}});
  std::promise<void> reading;
  // The poll's thread goes on to its acts only once the blocking workers take no more jobs.
  services.show_agent_working = [&](const std::string&, const std::string&, std::uint32_t, bool) {
    reading.set_value();
    auto refused = [&] {
      auto probe = runtime.run_blocking([] {});
      if (probe.wait_for(0s) != std::future_status::ready) return false;
      try {
        probe.get();
        return false;
      } catch (const std::future_error&) {
        return true;
      }
    };
    for (int i = 0; i < 10'000 && !refused(); ++i) std::this_thread::sleep_for(1ms);
  };
  pair();
  start();
  server.queue_poll(answer(R"({"working":[{"nonce":"w","app":"Notes"}],"acts":[)"
                           R"({"call_id":"task","nonce":"n1","name":"MailSend"},)"
                           R"({"call_id":"worker","nonce":"n2","name":"Bogus"},)"
                           R"({"call_id":"kept","nonce":"n3","name":"Bogus"}]})"));
  ASSERT_EQ(reading.get_future().wait_for(10s), std::future_status::ready);
  runtime.shutdown();

  auto replies = server.requests_to("POST", "/api/executor/acts/");
  std::map<std::string, Json> by_path;
  for (const auto& r : replies) by_path[r.path] = body(r);
  EXPECT_EQ(replies.size(), 3u);
  ASSERT_EQ(by_path.size(), 3u);
  EXPECT_EQ(by_path["/api/executor/acts/task"]["nonce"], "n1");
  EXPECT_EQ(by_path["/api/executor/acts/task"]["result"], refused(kMac, "no_means"));
  EXPECT_EQ(by_path["/api/executor/acts/worker"]["nonce"], "n2");
  EXPECT_EQ(by_path["/api/executor/acts/worker"]["result"], by_path["/api/executor/acts/kept"]["result"]);
  EXPECT_EQ(by_path["/api/executor/acts/kept"]["nonce"], "n3");
}

// Where one name has two roads, the act's arguments pick one, and each keeps its switched-off answer: the
// server's engine and the workspace gives the sentence alone, this computer's own road its reason.
TEST(ActRoads, EachRoadOfANameKeepsItsSwitchedOffAnswer) {
  testing::TempHome home;
  base::FakeClock clock;
  auto computer = open_computer(home.platform, clock);
  Services services = startup::make_services(*computer);
  struct Case {
    const char* act;
    bool with_reason;
  } cases[] = {
      {R"({"name":"ComputerReadFile","arguments":{"path":"  ~/Q3 Report.DOCX \n"}})", false},
      {R"({"name":"ComputerReadFile","arguments":{"path":"~/a.docx","part":" history "}})", true},
      {R"({"name":"ComputerReadFile","arguments":{"path":"~/a.docx","part":"History"}})", false},
      {R"({"name":"ComputerReadFile","arguments":{"path":"~/a.hwpx"}})", false},
      {R"({"name":"ComputerReadFile","arguments":{"path":"~/a.txt"}})", true},
      {R"({"name":"ComputerEditFile","arguments":{"path":"~/b.xlsx"}})", false},
      {R"({"name":"ComputerEditFile","arguments":{"path":"~/b.xlsx","set":null}})", true},
      {R"({"name":"ComputerEditFile","arguments":{"path":"~/b.pdf"}})", true},
      {R"({"name":"ComputerOpen","arguments":{"workspace_file":"  \t"}})", true},
      {R"({"name":"ComputerOpen","arguments":{"workspace_file":"Docs/x.pdf","path":"~/y"}})", true},
      {R"({"name":"ComputerSee","arguments":{"from":"Docs/x.png","path":"~/y.png"}})", false},
      {R"({"name":"ComputerSee","arguments":{"from":" ","path":"~/y.png"}})", true},
      {R"({"name":"ComputerSaveFile"})", false},
      {R"({"name":"ComputerUploadFile"})", false},
      {R"({"name":"Relay"})", true},
      {R"({"name":"CodeSignIn"})", true},
      {R"({"name":"FontRead"})", true},
      {R"({"name":"RemindersErase"})", true},
      {R"({"name":"remindersErase"})", true},
      {R"({"name":"ProgramRemove"})", true},
      {R"({"name":"PrinterRead"})", true},
      {R"({"name":"ComputerSetUp"})", true},
      {R"({"name":7})", true},
      {R"({})", true},
      {R"([1])", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_act(*computer, services, Json::parse(c.act)),
              refused(kSwitchedOff, c.with_reason ? std::optional<std::string>("off") : std::nullopt))
        << c.act;
}

TEST(PersonalData, PhrasesNameThePlatformsThatReachIt) {
  using personal_data::platform_phrase;
  EXPECT_EQ(platform_phrase("x is done", false, true), "Nothing was done: x is done on a PC \u2014 not on this computer.");
  EXPECT_EQ(platform_phrase("x", true, true), "Nothing was done: x on a Mac or a PC \u2014 not on this computer.");
  EXPECT_EQ(platform_phrase("x", true, false), "Nothing was done: x on a Mac \u2014 not on this computer.");
}

}  // namespace
}  // namespace dovrik::computer::executor
