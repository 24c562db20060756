/*
 * Drives the real poll loop against a fake server and a fake clock, and checks what a poll's query
 * says, when the next poll goes out and what an answer sets off. A test sets up settings, services
 * and queued answers, starts the loop and waits for a number of recorded polls. Time moves mostly
 * through step(), which first waits until the loop rests in a wait of the given length, so the
 * steps must follow the loop's own waits in order. The last two tests call the presence functions
 * directly with tables of cases.
 */
#include "computer/executor/poll_loop.h"

#include <future>

#include "computer/executor/act_table.h"
#include "computer/executor/loop_fixture.h"
#include "computer/frame/frame_registry.h"

namespace dovrik::computer::executor {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

TEST_F(LoopTest, PairingWhileUnpairedSendsTheFirstPollAtOnce) {
  start();
  step(kUnpairedWait, 10s);
  moment();
  EXPECT_TRUE(polls().empty());

  // The clock stands ten seconds into the unpaired wait and is not moved again, so the poll that
  // follows comes from the new pairing and not from the wait running out.
  pair();
  ASSERT_TRUE(await_polls(1));
  auto poll = polls()[0];
  EXPECT_EQ(poll.query, first_query("&holding=&in_app=&laid=&figma_laid=0"));
  EXPECT_EQ(poll.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(poll.header("X-Dovrik-Executor"), "desktop/0.14.41");
  EXPECT_EQ(poll.header("X-Workspace-Id"), "");
}

TEST_F(LoopTest, SwitchedOnPollCarriesFoldersAndPresence) {
  home.write("Documents/Clients/a.txt", "a");
  home.write("Work/b.txt", "b");
  add_folder(*computer, (home.path() / "Documents" / "Clients").string());
  add_folder(*computer, (home.path() / "Work").string());
  switch_on(*computer, home.path().string());
  home.last_input->set(12.34);
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  EXPECT_EQ(polls()[0].query, "enabled=true&machine=" + machine() +
                                  "&name=Test+PC&platform=windows&folder=%7E%2FDocuments%2FClients&folder=%7E%2FWork"
                                  "&holding=&in_app=&laid=&figma_laid=0&quiet=12.3");
}

TEST_F(LoopTest, PollsInQuickSuccessionAskTheIdleTimeOnceATickAndCountOnFromIt) {
  switch_on(*computer, home.path().string());
  home.last_input->set(40);
  server.queue_poll(answer(R"({"acts":[]})"));
  server.queue_poll(answer(R"({"acts":[]})"));
  pair();
  start();
  // Two queued answers bring three polls while the clock stands still, so all three share one
  // reading of the idle time and say 40.0.
  ASSERT_TRUE(await_polls(3));
  EXPECT_EQ(home.last_input->reads(), 1);
  for (const auto& poll : polls()) EXPECT_TRUE(poll.query.ends_with("&quiet=40.0")) << poll.query;

  // The third poll stays open: each tick asks again, and a poll made within the tick counts on from that answer.
  home.last_input->set(7);
  // A tick lasts three seconds: two pass without a new reading, and the third completes the tick.
  // The new reading by itself sends no poll.
  step(kTick, 2s);
  moment();
  EXPECT_EQ(home.last_input->reads(), 1);
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return home.last_input->reads() == 2; }));
  EXPECT_EQ(polls().size(), 3u);
}

TEST_F(LoopTest, ComputerNameThatIsNoTextIsSentEmpty) {
  // The byte 0xFF cannot occur in UTF-8, so the name cannot be sent as text. The poll still goes
  // out, with the name left empty.
  home.computer_name->set("PC-\xff");
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  EXPECT_EQ(polls()[0].query,
            "enabled=false&machine=" + machine() + "&name=&platform=windows&holding=&in_app=&laid=&figma_laid=0");
}

TEST_F(LoopTest, NeighbourServicesFillTheStatus) {
  // The hooks are set before start(), which hands the loop a copy of `services`. `done` lists
  // ended sessions first and finished works after them; an open document is written as app name,
  // tab and path.
  services.ended_coding_sessions = [] { return std::vector<std::string>{"C:\\code\\site"}; };
  services.recently_done_works = [] { return std::vector<std::string>{"w1", "w2"}; };
  services.office_hosts_laid = [] { return std::vector<std::string>{"Word", "Excel"}; };
  services.figma_plugin_listed = [] { return true; };
  std::string doc = (home.path() / "dovrik" / "Team" / "plan.docx").string();
  services.open_documents_in_places = [doc] { return std::vector<OpenDocument>{{"Microsoft Word", doc}}; };
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  EXPECT_EQ(polls()[0].query, first_query("&done=C%3A%5Ccode%5Csite&done=w1&done=w2&holding="
                                          "&in_app=Microsoft+Word%09%7E%2Fdovrik%2FTeam%2Fplan.docx"
                                          "&laid=Word&laid=Excel&figma_laid=1"));
}

TEST_F(LoopTest, OpenDocumentsAreReusedForFourWholeSeconds) {
  auto walks = std::make_shared<std::atomic<int>>(0);
  services.open_documents_in_places = [walks] {
    ++*walks;
    return std::vector<OpenDocument>{};
  };
  // The standing 503 puts a five-second back-off after each poll. The settings change brings the
  // second poll at 4.999 s, which is four whole seconds, so the list is reused. The third poll
  // comes five seconds later and walks the documents again.
  server.on("GET", kPollPath, testing::reply(503, "busy"));
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  step(kBackOff, 4999ms);  // a settings change ends the back-off early
  add_folder(*computer, home.path().string());
  ASSERT_TRUE(await_polls(2));
  EXPECT_EQ(walks->load(), 1);
  step(kBackOff);
  ASSERT_TRUE(await_polls(3));
  EXPECT_EQ(walks->load(), 2);
}

TEST_F(LoopTest, UnauthorizedForgetsThePairingAndPollingStops) {
  server.queue_poll(testing::reply(401, R"({"detail":"revoked"})"));
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  ASSERT_TRUE(eventually([&] {
    return home.read(".config/com.dovrik.desktop/computer.json").find("\"pairing\": null") != std::string::npos;
  }));
  EXPECT_FALSE(computer->config_snapshot().pairing);
  // The second step can succeed only if the loop has gone back to waiting, so two full waits pass
  // without a poll.
  step(kUnpairedWait);
  step(kUnpairedWait);
  moment();
  EXPECT_EQ(polls().size(), 1u);

  pair("tok-2");
  ASSERT_TRUE(await_polls(2));
  EXPECT_EQ(polls()[1].header("Authorization"), "Bearer tok-2");
}

TEST_F(LoopTest, UnauthorizedOldPollKeepsAPairingMadeMeanwhile) {
  pair("tok-old");
  start();
  ASSERT_TRUE(await_polls(1));
  // The first poll is still open with tok-old when the pairing changes. Its 401 speaks for the old
  // token alone, so the new pairing must stay.
  pair("tok-new");
  server.queue_poll(testing::reply(401, "{}"));
  ASSERT_TRUE(await_polls(2));
  EXPECT_EQ(computer->config_snapshot().pairing->token, "tok-new");
  EXPECT_EQ(polls()[1].header("Authorization"), "Bearer tok-new");
}

TEST_F(LoopTest, RefusedPollBacksOffFiveSeconds) {
  server.queue_poll(testing::reply(500, "<html>oops</html>", "text/html"));
  server.queue_poll(testing::reply(404, R"({"detail":"gone"})"));
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  step(kBackOff, 4900ms);
  moment();
  EXPECT_EQ(polls().size(), 1u);
  clock.advance(100ms);
  ASSERT_TRUE(await_polls(2));

  // A settings change ends the back-off at once.
  ASSERT_TRUE(clock.await_deadline(clock.now() + kBackOff));
  add_folder(*computer, home.path().string());
  ASSERT_TRUE(await_polls(3));
}

TEST_F(LoopTest, AnswerThatIsNoJsonIsAnAnswerWithoutActs) {
  switch_on(*computer, home.path().string());
  server.queue_poll(testing::reply(200, "<html>not json</html>", "text/html"));
  // The second body lacks its closing brackets, so the act x written in it is not performed and no
  // act post appears.
  server.queue_poll(answer(R"({"acts":[{"call_id":"x","nonce":"n","name":"Bogus"})"));
  pair();
  start();
  // Switched on: each answer is followed by the next poll at once.
  ASSERT_TRUE(await_polls(3));
  moment();
  EXPECT_TRUE(server.requests_to("POST", "/api/executor/acts/").empty());
}

TEST_F(LoopTest, BrokenTransferBacksOff) {
  // Three of the eleven body bytes arrive. A body that is cut short leads to a back-off even with
  // status 200, unlike a whole body that is not JSON.
  Reply cut = answer(R"({"acts":[]})");
  cut.cut_after = 3;
  server.queue_poll(cut);
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  step(kBackOff, 4s);
  moment();
  EXPECT_EQ(polls().size(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(await_polls(2));
}

TEST_F(LoopTest, SwitchedOffWaitsTwentySecondsInSteps) {
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  // Once the open poll ticks, so that its tick is set apart from the steps below.
  step(kTick, 1s);
  server.queue_poll(answer(R"({"acts":[]})"));
  // Six ticks make 18 s, and the last step covers the 2 s left of the 20. At 19.999 s no poll may
  // be out; the final millisecond brings it.
  for (int i = 0; i < 6; ++i) step(kTick);
  step(2s, 1999ms);
  moment();
  EXPECT_EQ(polls().size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(await_polls(2));

  // Switching on ends the wait at once.
  step(kTick, 1s);
  server.queue_poll(answer(R"({"acts":[]})"));
  step(kTick);
  ASSERT_TRUE(clock.await_deadline(clock.now() + kTick));
  switch_on(*computer, home.path().string());
  ASSERT_TRUE(await_polls(3));
  EXPECT_TRUE(polls()[2].query.starts_with("enabled=true&"));
}

TEST_F(LoopTest, SwitchedOffWaitEndsWhenTheMemberComesBack) {
  // Away begins at 180 s of quiet, counted as the value sent plus the time since. After 4 s that
  // is 179; after 7 s it is 182, and a fresh reading of 2 then means a return.
  home.last_input->set(175);
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  step(kTick, 1s);
  server.queue_poll(answer(R"({"acts":[]})"));
  step(kTick);  // 175 + 4 s: still away
  home.last_input->set(2);
  step(kTick);  // 175 + 7 s since the poll, and moving again: back
  ASSERT_TRUE(await_polls(2));
  EXPECT_TRUE(polls()[1].query.ends_with("&quiet=2.0"));
}

TEST_F(LoopTest, OpenPollIsHandedOverWhenTheMemberComesBack) {
  switch_on(*computer, home.path().string());
  home.last_input->set(170);
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  EXPECT_TRUE(polls()[0].query.ends_with("&quiet=170.0"));
  home.last_input->set(1);
  step(kTick);
  step(kTick);
  step(kTick);
  moment();
  EXPECT_EQ(polls().size(), 1u);  // 170 + 9 is under 180
  // The fourth tick makes 170 + 12 = 182. A second poll goes out with the new quiet time while the
  // first stays open, hence the two held polls.
  step(kTick);
  ASSERT_TRUE(await_polls(2));
  EXPECT_TRUE(polls()[1].query.ends_with("&quiet=1.0"));
  ASSERT_TRUE(server.await_held_polls(2));

  // The handed-over poll is still answered and its act performed.
  server.queue_poll(answer(R"({"acts":[{"call_id":"old","nonce":"n","name":"Bogus"}]})"));
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/old", 1));
  EXPECT_EQ(polls().size(), 2u);
}

TEST_F(LoopTest, NewWorkingAppRepollsOnceUntilTheHandedOverPollEnds) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Excel", "", {}, "", 41, false},
                  platform::RunningApp{"Word", "", {}, "", 42, false}});
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  auto excel = services.frame_registry->claim_app_for_agent("n1", "Ada", 41, false);
  ASSERT_TRUE(excel);
  // Pausing an app that an agent has claimed makes it count as held by the member. The next tick
  // notices the change and repolls with the app under `holding`.
  services.frame_registry->pause_process(41);  // the member takes Excel over
  step(kTick);
  ASSERT_TRUE(await_polls(2));
  EXPECT_NE(polls()[1].query.find("&holding=Excel&"), std::string::npos);

  auto word = services.frame_registry->claim_app_for_agent("n2", "Ada", 42, false);
  ASSERT_TRUE(word);
  services.frame_registry->pause_process(42);  // and then Word
  step(kTick);
  step(kTick);
  moment();
  EXPECT_EQ(polls().size(), 2u);  // the first poll is still being finished

  server.queue_poll(answer(R"({"acts":[],"live":["n1","n2"]})"));  // taken by the oldest poll
  // The number of ticks until the third poll is not fixed, so this steps up to 20 times, with up
  // to 100 ms of real time after each step for the poll to arrive.
  for (int i = 0; i < 20 && polls().size() < 3; ++i) {
    step(kTick);
    await_polls(3, 100ms);
  }
  ASSERT_EQ(polls().size(), 3u);
  EXPECT_NE(polls()[2].query.find("&holding=Excel&holding=Word&"), std::string::npos);
}

TEST_F(LoopTest, AnswerEndsTheOpenPollAtOnceAndTellsTheFrame) {
  switch_on(*computer, home.path().string());
  home.apps->set({platform::RunningApp{"Excel", "", {"Microsoft Excel"}, "", 41, true}});
  struct Shown {
    std::string nonce, by;
    std::uint32_t pid;
    bool foreground;
  };
  // The hook is called while the test body runs, so the record is guarded by a mutex, and the hook
  // holds its own reference to both.
  auto shown = std::make_shared<std::vector<Shown>>();
  auto mutex = std::make_shared<std::mutex>();
  services.show_agent_working = [shown, mutex](const std::string& n, const std::string& b, std::uint32_t p, bool f) {
    std::lock_guard lock(*mutex);
    shown->push_back({n, b, p, f});
  };
  auto old = services.frame_registry->claim_app_for_agent("gone", "Ada", 41, false);
  ASSERT_TRUE(old);
  // The claim is let go, yet the first poll still lists Excel as held: the frame of "gone" stays
  // until an answer's `live` leaves it out.
  old.reset();
  services.frame_registry->pause_process(41);
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  EXPECT_NE(polls()[0].query.find("&holding=Excel&"), std::string::npos);
  for (int i = 0; i < 13; ++i) step(kTick);  // 39 s open
  // "microsoft excel" matches the running app's other name without regard to case. Paint is not
  // running, so its note shows nothing and one call is recorded. Without `by` the hook gets an
  // empty string, while the frame says "Your agent".
  server.queue_poll(answer(R"({"acts":[],"live":[],"working":[{"nonce":"w","app":"microsoft excel"},
      {"nonce":"v","app":"Paint","by":"Bo"}]})"));
  ASSERT_TRUE(await_polls(2));
  {
    std::lock_guard lock(*mutex);
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ((*shown)[0].nonce, "w");
    EXPECT_EQ((*shown)[0].by, "");
    EXPECT_EQ((*shown)[0].pid, 41u);
    EXPECT_TRUE((*shown)[0].foreground);
  }
  // "live" named no turn, so only the note's own is left, and on Excel, which the member holds, it starts paused.
  EXPECT_EQ(services.frame_registry->frames_to_draw(), (std::vector<frame::FrameView>{{"w", "Your agent", 41, true}}));
  EXPECT_NE(polls()[1].query.find("&holding=Excel&"), std::string::npos);
}

// The next poll waits a moment for the reply of the act its poll brought, as a client doing one thing at a time
// sends them, and no longer: a long act does not hold the polls back.
TEST_F(LoopTest, TheNextPollWaitsAMomentForTheReplyOfTheActItsPollBrought) {
  std::promise<void> release, started;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> running = started.get_future();
  // The handler signals that it has begun and then blocks, so the test decides when the act ends.
  // A promise takes one value, so the act must be handed out once: a second set_value would throw.
  ActTable table({road::ActRows{road::ActRow{"Slow", [&started, released](road::ActContext&) -> road::ActAnswer {
    started.set_value();
    released.wait();
    return base::Json{{"success", true}, {"receipt", "Done."}};
  }}}});
  services.acts = &table;
  switch_on(*computer, home.path().string());
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  testing::queue_act(server, testing::with_call_id(testing::act_of("Slow", base::Json::object()), "slow"));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  moment();
  EXPECT_EQ(polls().size(), 1u) << "a poll went out while the act it brought was running";
  // The wait for the reply runs out on the fake clock, so the second poll goes out while the act
  // is still blocked. Releasing it afterwards shows that the late reply is posted all the same.
  step(kReplyFirst);
  ASSERT_TRUE(await_polls(2));
  EXPECT_TRUE(server.requests_to("POST", "/api/executor/acts/slow").empty());
  release.set_value();
  auto reply = testing::await_act_reply(server, "slow");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["receipt"], "Done.");
}

// 1.25 and 1.75 are exact in binary, so both are true ties and go to the even digit: 1.2 and 1.8.
// A missing or infinite quiet time adds no pair, and `locked` is sent when it is known.
TEST(Presence, QuietHasOneDigitRoundedHalfToEven) {
  struct Case {
    std::optional<double> quiet;
    std::optional<bool> locked;
    base::QueryPairs pairs;
  } cases[] = {
      {1.25, std::nullopt, {{"quiet", "1.2"}}},
      {1.75, std::nullopt, {{"quiet", "1.8"}}},
      {0.0, std::nullopt, {{"quiet", "0.0"}}},
      {12345.04, false, {{"quiet", "12345.0"}, {"locked", "false"}}},
      {std::nullopt, std::nullopt, {}},
      {std::numeric_limits<double>::infinity(), std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(presence_pairs(Presence{c.quiet, c.locked}), c.pairs);
}

// A return needs the quiet time sent plus the time since to reach 180 s, and the present reading
// to be under 180. 170 + 12 = 182 with 1 now is a return; 100 + 30 = 130 is not. The pair 180 and
// 179.9 marks the edge, and an unknown value on either side gives no return.
TEST(Presence, MemberCameBackOnlyFromAway) {
  struct Case {
    std::optional<double> sent;
    double elapsed;
    std::optional<double> now;
    bool back;
  } cases[] = {
      {170, 12, 1, true},   // 182 s away by now, moving again
      {100, 30, 1, false},  // 130 s: never counted as away
      {170, 12, 185, false},
      {180, 0, 179.9, true},
      {std::nullopt, 500, 1, false},
      {200, 1, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(member_came_back(Presence{c.sent, std::nullopt}, c.elapsed, c.now), c.back)
        << c.elapsed << " " << c.now.value_or(-1);
}

}  // namespace
}  // namespace dovrik::computer::executor
