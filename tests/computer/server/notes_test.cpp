/*
 * Sends three kinds of notes to a local test server and checks the requests that arrive: the
 * question an act is waiting on, a report of the app's own file changes, and a stop. The first two
 * are sent by direct calls with a server address and token. The stop goes through a hook that is
 * installed once and looks up the pairing when it is called.
 */
#include "computer/server/notes.h"
#include "computer/executor/stop_hook.h"

#include "computer/executor/loop_fixture.h"

namespace dovrik::computer::server {
namespace {

using executor::install_stop_hook;
using executor::StopHook;
using NotesTest = executor::LoopTest;

TEST_F(NotesTest, AskingNoteNamesTheActAndItsTurn) {
  Client client;
  ServerAccess access{server.base(), "tok"};
  // The spaces show two encodings: %20 for the call id in the path and + for the nonce in the
  // query.
  Json act = Json::parse(R"({"call_id":"a b","nonce":"n 1","name":"CodeRun"})");
  tell_asking(client, access, "0.14.41", act, "Let your dovrik agents hand work to Claude Code in site?");
  // No question is sent as an explicit null, so the server still receives a note.
  tell_asking(client, access, "0.14.41", act, std::nullopt);
  // The path given here is matched as a prefix, since the recorded paths go on with the call id.
  auto notes = server.requests_to("POST", "/api/executor/acts/");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].path, "/api/executor/acts/a%20b/asking");
  EXPECT_EQ(notes[0].query, "nonce=n+1");
  EXPECT_EQ(notes[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(notes[0].header("X-Dovrik-Executor"), "desktop/0.14.41");
  EXPECT_EQ(notes[0].body, R"({"asking":"Let your dovrik agents hand work to Claude Code in site?"})");
  EXPECT_EQ(notes[1].body, R"({"asking":null})");

  // Both ids must be non-empty strings. Each of these acts breaks that for one of them, by a
  // number, an empty text or a missing key, and is dropped without a request.
  for (const char* other : {R"({"call_id":"x","nonce":7})", R"({"call_id":"x","nonce":""})", R"({"nonce":"n"})",
                            R"({"call_id":"","nonce":"n"})", R"({"call_id":1,"nonce":"n"})"})
    tell_asking(client, access, "0.14.41", Json::parse(other), "Q?");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(NotesTest, OwnReportCarriesTheWorkspaceAndNoExecutorHeader) {
  ServerAccess access{server.base(), "tok"};
  // The null before and after must reach the server as nulls, not be left out.
  Json files = Json::array({Json{{"path", "~/a.txt"}, {"before", nullptr}, {"after", nullptr}}});
  tell_own(access, "m-1", files, std::nullopt, "Moved to the Trash");
  tell_own(access, "m-1", files, "ws-9", "Renamed in dovrik");
  auto reports = server.requests_to("POST", "/api/executor/own");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].body,
            R"({"machine":"m-1","said":"Moved to the Trash","files":[{"path":"~/a.txt","before":null,"after":null}]})");
  EXPECT_EQ(reports[1].header("X-Workspace-Id"), "ws-9");
  EXPECT_EQ(reports[1].headers.count("X-Dovrik-Executor"), 0u);
  EXPECT_EQ(reports[1].header("Authorization"), "Bearer tok");
}

TEST_F(NotesTest, StopHookSendsTheStopOnlyWhenPaired) {
  // The base is joined as it stands, so its trailing slash gives a double slash.
  EXPECT_EQ(stop_request("https://x.test/", "n").url, "https://x.test//api/executor/stop");
  EXPECT_EQ(base::to_compact(stop_request("https://x.test", "n").body), R"({"nonce":"n"})");

  StopHook hook;
  hook.call("before");  // nothing installed: nothing happens
  int frame_starts = 0;
  install_stop_hook(hook, runtime, "0.14.41", computer, [&] { ++frame_starts; });
  auto other = std::make_shared<Computer>(home.path() / "other.json", Config{}, home.platform, clock);
  set_pairing(*other, "other", server.base(), "u");
  // A second install keeps the first computer and version, as the headers below show, but its
  // frame callback still runs, which brings the count to 2.
  install_stop_hook(hook, runtime, "9.9.9", other, [&] { ++frame_starts; });
  EXPECT_TRUE(hook.is_set());
  EXPECT_EQ(frame_starts, 2);

  // The computer is not paired yet, so this call sends nothing. Pairing after the install is
  // enough for the next one.
  hook.call("unpaired");
  pair();
  hook.call("turn-1");
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/stop", 1));
  // The runtime is stopped before counting, so the single request is the final count and not an
  // early reading.
  runtime.shutdown();
  auto stops = server.requests_to("POST", "/api/executor/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].body, R"({"nonce":"turn-1"})");
  EXPECT_EQ(stops[0].header("Authorization"), "Bearer tok-1");  // the first hook's computer
  EXPECT_EQ(stops[0].header("X-Dovrik-Executor"), "desktop/0.14.41");
}

}  // namespace
}  // namespace dovrik::computer::server
