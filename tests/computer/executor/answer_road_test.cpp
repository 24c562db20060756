// What becomes of an act's answer after the act: posted until the server takes it, given once for an act handed
// out twice, and the log's lines of acts and of the connection.
#include <gtest/gtest.h>

#include "computer/executor/answer_book.h"
#include "computer/executor/loop_fixture.h"
#include "support/act_through_server.h"
#include "support/captured_errors.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AnswerRoad : public LoopTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  static Json act(const std::string& call_id, const std::string& name, const Json& arguments = Json::object()) {
    return testing::with_call_id(testing::act_of(name, arguments), call_id);
  }
  static std::string path_of(const std::string& call_id) { return "/api/executor/acts/" + call_id; }
  // The bodies posted at the act's own path, in order.
  std::vector<std::string> posts(const std::string& call_id) const {
    std::vector<std::string> bodies;
    for (const auto& r : server.requests_to("POST", path_of(call_id)))
      if (r.path == path_of(call_id)) bodies.push_back(r.body);
    return bodies;
  }
  bool await_posts(const std::string& call_id, std::size_t n) const {
    return eventually([&] { return posts(call_id).size() >= n; });
  }
  static Json result(const std::string& body) { return base::parse_json_strict(body).value_or(Json())["result"]; }

  testing::CapturedErrors errors;
};

TEST_F(AnswerRoad, AnAnswerThatGotNoAnswerIsPostedAgainWithLongerWaitsUntilTheServerTakesIt) {
  server.queue("POST", path_of("late-1"), testing::dropped());
  server.queue("POST", path_of("late-1"), testing::dropped());
  testing::queue_act(server, act("late-1", "NotesRead"));
  ASSERT_TRUE(await_posts("late-1", 1));
  EXPECT_TRUE(errors.await("[dovrik] The answer of NotesRead late-1 did not reach the server ("));
  EXPECT_TRUE(errors.await("); it is posted again until the server takes it.\n"));

  step(kFirstResend);
  ASSERT_TRUE(await_posts("late-1", 2));
  step(2 * kFirstResend);
  ASSERT_TRUE(await_posts("late-1", 3));

  // Taken: never posted again.
  clock.advance(kAnswerKept);
  moment();
  auto bodies = posts("late-1");
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], bodies[2]);
  EXPECT_EQ(bodies[1], bodies[2]);
  EXPECT_EQ(result(bodies[2])["record"]["reason"], "no_means");
  EXPECT_EQ(errors.count("was given up"), 0u) << errors.text();
}

TEST_F(AnswerRoad, AnAnswerWaitingGoesAsSoonAsTheServerAnswersAPoll) {
  server.queue("POST", path_of("late-2"), testing::dropped());
  testing::queue_act(server, act("late-2", "NotesRead"));
  ASSERT_TRUE(await_posts("late-2", 1));
  ASSERT_TRUE(errors.await("NotesRead late-2 did not reach the server"));
  // The wait before it is posted again has begun; the server answers the next poll long before it ends.
  ASSERT_TRUE(clock.await_deadline(clock.now() + kFirstResend, 10s));
  server.queue_poll(answer(R"({"acts":[]})"));
  EXPECT_TRUE(await_posts("late-2", 2));
}

TEST_F(AnswerRoad, AnAnswerTheServerNeverTakesIsGivenUpAfterAnHourAndTheLogSaysSo) {
  server.on("POST", path_of("lost-1"), testing::dropped());
  testing::queue_act(server, act("lost-1", "NotesRead"));
  ASSERT_TRUE(await_posts("lost-1", 1));
  const auto first = clock.now();
  const std::string given_up =
      "[dovrik] The answer of NotesRead lost-1 was given up: the server did not take it within an hour.";
  // Each step is at least the longest wait: every step posts once more, until the hour is up. A step is taken
  // once the answer waits for its next try, never while a post is still on its way.
  base::Clock::Duration wait = kFirstResend;
  base::Clock::TimePoint next = first + kFirstResend;
  for (int i = 0; i < 40 && errors.count(given_up) == 0; ++i) {
    ASSERT_TRUE(clock.await_deadline(next, 10s)) << i;
    std::size_t before = posts("lost-1").size();
    clock.advance(kLongestResend);
    wait = std::min<base::Clock::Duration>(wait * 2, kLongestResend);
    next = std::min(clock.now() + wait, first + kAnswerKept);
    eventually([&] { return posts("lost-1").size() > before || errors.count(given_up) > 0; });
    if (next <= clock.now()) break;  // the hour is up: that post was the last
  }
  ASSERT_TRUE(errors.await(given_up));
  EXPECT_GE(clock.now() - first, kAnswerKept);
  EXPECT_LT(clock.now() - first, kAnswerKept + 2 * kLongestResend);
  const std::size_t tries = posts("lost-1").size();
  EXPECT_GT(tries, 5u);

  clock.advance(kAnswerKept);
  moment();
  EXPECT_EQ(posts("lost-1").size(), tries);
  EXPECT_EQ(errors.count(given_up), 1u);
}

TEST_F(AnswerRoad, AStatusOfTheServerEndsTheAnswerWhateverItIs) {
  testing::Reply cut = testing::reply(200, R"({"taken":true,"padding":"................"})");
  cut.cut_after = 5;
  const std::pair<std::string, testing::Reply> cases[] = {
      {"status-500", testing::reply(500, "<html>down</html>", "text/html")},
      {"status-404", testing::reply(404, R"({"error":{"message":"no such call"}})")},
      {"status-200-cut", cut},
  };
  for (const auto& [call_id, reply] : cases) {
    server.queue("POST", path_of(call_id), reply);
    testing::queue_act(server, act(call_id, "NotesRead"));
    ASSERT_TRUE(await_posts(call_id, 1)) << call_id;
  }
  clock.advance(kLongestResend);
  moment();
  for (const auto& [call_id, reply] : cases) EXPECT_EQ(posts(call_id).size(), 1u) << call_id;
  EXPECT_EQ(errors.count("did not reach the server"), 0u) << errors.text();
}

TEST_F(AnswerRoad, AnActHandedOutAgainIsCarriedOutOnceAndGetsItsFirstAnswer) {
  const Json write = act("w-1", "ComputerWriteFile", {{"path", "~/Docs/new.txt"}, {"text", "first"}});
  testing::queue_act(server, write);
  ASSERT_TRUE(await_posts("w-1", 1));
  testing::queue_act(server, write);
  ASSERT_TRUE(await_posts("w-1", 2));
  auto bodies = posts("w-1");
  EXPECT_EQ(result(bodies[0])["receipt"], "Wrote new.txt (5 characters).");
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_TRUE(errors.await(
      "[dovrik] ComputerWriteFile w-1: handed out again and not carried out twice; its answer is posted again\n"));

  // Twice in one poll answer: the second finds the first at work or answered, never carries it out itself.
  const Json twice = act("w-2", "ComputerWriteFile", {{"path", "~/Docs/two.txt"}, {"text", "second"}});
  server.queue_poll(answer(base::to_compact(Json{{"acts", {twice, twice}}})));
  ASSERT_TRUE(await_posts("w-2", 1));
  ASSERT_TRUE(errors.await("ComputerWriteFile w-2: handed out again and not carried out twice"));
  moment();
  for (const std::string& body : posts("w-2")) EXPECT_EQ(result(body)["receipt"], "Wrote two.txt (6 characters).");
  EXPECT_EQ(errors.count("[dovrik] ComputerWriteFile w-2: done\n"), 1u);

  // An hour after its answer the call id is forgotten, and the act is a new one.
  clock.advance(kAnswerKept);
  testing::queue_act(server, write);
  ASSERT_TRUE(await_posts("w-1", 3));
  EXPECT_EQ(result(posts("w-1")[2])["receipt"], "Replaced new.txt (5 characters).");
}

TEST_F(AnswerRoad, AHeldActSentAgainWithItsSignOffUnderTheSameCallIdIsCarriedOut) {
  home.write("Docs/old.txt", "x");
  Json erase = act("e-1", "ComputerErase", {{"path", "~/Docs/old.txt"}});
  testing::queue_act(server, erase);
  ASSERT_TRUE(await_posts("e-1", 1));
  Json held = result(posts("e-1")[0]);
  ASSERT_EQ(held["error"], "held") << held;

  erase["signoff"] = testing::signoff_of(held, "signoff-e-1");
  testing::queue_act(server, erase);
  ASSERT_TRUE(await_posts("e-1", 2));
  EXPECT_EQ(result(posts("e-1")[1])["success"], true) << posts("e-1")[1];
  EXPECT_FALSE(fs::exists(home.path() / "Docs/old.txt"));

  // The signed act handed out once more gets its answer again and erases nothing new.
  home.write("Docs/old.txt", "new");
  testing::queue_act(server, erase);
  ASSERT_TRUE(await_posts("e-1", 3));
  EXPECT_EQ(posts("e-1")[2], posts("e-1")[1]);
  EXPECT_EQ(home.read("Docs/old.txt"), "new");
}

TEST_F(AnswerRoad, EachActIsLoggedByNameCallIdAndOutcomeWordAlone) {
  home.write("Docs/kept.txt", "contents the log never shows");
  const Json acts[] = {
      act("log-1", "ComputerReadFile", {{"path", "~/Docs/kept.txt"}}),
      act("log-2", "NotesRead", {{"words", "arguments the log never shows"}}),
      act("log-3", "ComputerWriteFile", {{"path", "~/Docs/unread.txt"}, {"text", "a text the log never shows"}}),
      act("log-4", "ComputerErase", {{"path", "~/Docs/kept.txt"}}),
      act("log-5", "Bogus\x1b[2J\nforged line"),
  };
  home.write("Docs/unread.txt", "there before");
  for (const Json& a : acts) testing::queue_act(server, a);
  for (const Json& a : acts) ASSERT_TRUE(await_posts(a["call_id"].get<std::string>(), 1)) << a;
  EXPECT_TRUE(errors.await("[dovrik] ComputerReadFile log-1: done\n"));
  EXPECT_TRUE(errors.await("[dovrik] NotesRead log-2: no_means\n"));
  EXPECT_TRUE(errors.await("[dovrik] ComputerWriteFile log-3: refused\n"));
  EXPECT_TRUE(errors.await("[dovrik] ComputerErase log-4: held\n"));
  // A name's control characters never make a line of their own.
  EXPECT_TRUE(errors.await("[dovrik] Bogus [2J forged line log-5: no_means\n"));
  const std::string log = errors.text();
  EXPECT_EQ(log.find("never shows"), std::string::npos) << log;
  EXPECT_EQ(log.find("kept.txt"), std::string::npos) << log;
}

TEST_F(AnswerRoad, EachChangeOfTheConnectionIsLoggedOnce) {
  const std::string unreachable = "[dovrik] The dovrik server at " + server.base() + " cannot be reached (";
  const std::string again = "[dovrik] The dovrik server at " + server.base() + " is reached again.\n";
  server.queue_poll(testing::dropped());
  server.queue_poll(testing::dropped());
  ASSERT_TRUE(errors.await(unreachable));
  EXPECT_TRUE(errors.await("); polls go on every 5 s.\n"));
  step(kBackOff);
  ASSERT_TRUE(await_polls(2));
  step(kBackOff);
  ASSERT_TRUE(await_polls(3));
  server.queue_poll(answer(R"({"acts":[]})"));
  ASSERT_TRUE(errors.await(again));
  ASSERT_TRUE(await_polls(4));

  server.queue_poll(testing::reply(401, R"({"error":{"message":"token revoked"}})"));
  ASSERT_TRUE(errors.await("[dovrik] The dovrik server at " + server.base() +
                           " turned the pairing away (401): This computer is no longer paired until the member pairs "
                           "it again.\n"));
  ASSERT_TRUE(eventually([&] { return !computer->config_snapshot().pairing; }));
  pair("tok-2");
  ASSERT_TRUE(errors.await("[dovrik] Paired with the dovrik server at " + server.base() + ".\n"));
  ASSERT_TRUE(await_polls(5));

  const std::string log = errors.text();
  EXPECT_EQ(errors.count(unreachable), 1u) << log;
  EXPECT_EQ(errors.count(again), 1u) << log;
  EXPECT_EQ(errors.count("no longer paired"), 1u) << log;
  EXPECT_EQ(errors.count("Paired with"), 1u) << log;
  EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
}

}  // namespace
}  // namespace dovrik::computer::executor
