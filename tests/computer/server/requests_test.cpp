/*
 * Builds the executor's requests and reads the server's answers without a network. On the way out,
 * a ServerCall becomes a URL, headers and a body. On the way in, refusal texts and poll answers
 * are read from bodies that may be cut, oversized or oddly shaped, and what cannot be used is left
 * out instead of raising an error.
 */
#include "computer/server/requests.h"

#include <gtest/gtest.h>

namespace dovrik::computer::server {
namespace {

TEST(ExecutorRequests, CallIdIsOnePathSegment) {
  // The slash inside the id is escaped, so it cannot start a new path segment.
  EXPECT_EQ(act_path("a b/c"), "/api/executor/acts/a%20b%2Fc");
  EXPECT_EQ(act_path(""), "/api/executor/acts/");
  EXPECT_EQ(act_path("x?y", "/asking"), "/api/executor/acts/x%3Fy/asking");
  // Dot steps would be taken out of the path by the HTTP client.
  EXPECT_EQ(act_path("."), "/api/executor/acts/%2E");
  EXPECT_EQ(act_path(".."), "/api/executor/acts/%2E%2E");
  // Three dots are an ordinary name and no path step, so they stay unescaped.
  EXPECT_EQ(act_path("..."), "/api/executor/acts/...");
}

TEST(ExecutorRequests, BaseIsUsedAsStoredAndQueryKeepsOrder) {
  ServerCall call;
  call.path = "/api/executor/acts";
  // The repeated folder key must survive in order, which a map would not allow, and an empty value
  // still keeps its key and equals sign.
  call.query = {{"name", "My PC"}, {"folder", "~/A"}, {"folder", "~/B"}, {"holding", ""}};
  EXPECT_EQ(call_url("https://x.test/", call),
            "https://x.test//api/executor/acts?name=My+PC&folder=%7E%2FA&folder=%7E%2FB&holding=");
  // With no query the question mark is left out as well.
  call.query.clear();
  EXPECT_EQ(call_url("https://x.test", call), "https://x.test/api/executor/acts");
}

TEST(ExecutorRequests, HeadersFollowTheCall) {
  ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/own";
  // An empty workspace is still sent as a header. Only an unset one, as after the reset below,
  // leaves it out.
  call.workspace = "";
  // The key b stands before a on purpose: the body keeps insertion order and is not sorted.
  call.json = Json{{"b", 1}, {"a", 2}};
  auto request = server_request(Client{}, ServerAccess{"http://h", "tok"}, call);
  EXPECT_EQ(request.bearer, "tok");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"X-Workspace-Id", ""}));
  EXPECT_EQ(request.body, R"({"b":1,"a":2})");
  EXPECT_EQ(request.content_type, "application/json");
  // This is the default when the call sets no timeout of its own.
  EXPECT_EQ(request.timeout, std::chrono::seconds(45));

  call.version = "0.14.41";
  call.workspace.reset();
  call.timeout = std::chrono::seconds(10);
  request = server_request(Client{}, ServerAccess{"http://h", "tok"}, call);
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"X-Dovrik-Executor", "desktop/0.14.41"}));
  EXPECT_EQ(request.timeout, std::chrono::seconds(10));
}

// The message wins if it is a string with something left after trimming, otherwise the detail is
// tried under the same rule. A blank message therefore falls through to "Use the new link", and a
// number counts as no text. Trimming includes the wide space U+3000.
TEST(ServerErrorText, TakesTheMessageThenTheDetail) {
  struct Case {
    const char* body;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"error":{"message":"  Token expired \n"}})", "Token expired"},
      {R"({"error":{"message":" \t "},"detail":"Use the new link"})", "Use the new link"},
      {R"({"error":"bad","detail":" Only detail "})", "Only detail"},
      {R"({"error":{"message":3},"detail":null})", std::nullopt},
      {R"({"detail":12})", std::nullopt},
      {R"(["detail"])", std::nullopt},
      {R"({"error":{"message":"\u3000Wide\u3000"}})", "Wide"},
  };
  // The parsed value is dereferenced unchecked, so each row must be strict JSON.
  for (const auto& c : cases) EXPECT_EQ(server_error_text(*base::parse_json_strict(c.body)), c.text) << c.body;
}

TEST(ReadServerRefusal, NeverFailsAndKeepsTheStatus) {
  base::HttpResponse r;
  r.status = 503;
  r.body = "<html><body>Bad gateway</body></html>";
  EXPECT_EQ(read_server_refusal(r).status, 503);
  EXPECT_EQ(read_server_refusal(r).message, std::nullopt);

  r.body = R"({"detail":"Busy"})";
  EXPECT_EQ(read_server_refusal(r).message, "Busy");
  // The body still parses, but once it is marked as cut its text is not used.
  r.body_cut = true;
  EXPECT_EQ(read_server_refusal(r).message, std::nullopt);

  r.body_cut = false;
  // The padding alone is as long as the cap, so the whole body exceeds it. The JSON is valid,
  // which leaves size as the only ground for ignoring the detail.
  r.body = R"({"detail":"Busy","pad":")" + std::string(kRefusalBodyCap, 'x') + "\"}";
  EXPECT_EQ(read_server_refusal(r).message, std::nullopt);
  r.body = "";
  EXPECT_EQ(read_server_refusal(r).message, std::nullopt);
}

TEST(PollAnswer, ReadsActsNotesAndLiveNonces) {
  auto answer = read_poll_answer(R"({"acts":[{"call_id":"1","nonce":"n1"},{"call_id":"2","nonce":"live"},
      {"call_id":"3","nonce":7}],"live":["live","",5,"live","other"],
      "working":[{"nonce":"n","app":"Excel","by":"Ada"},{"nonce":"n","app":""},{"nonce":"m","app":"Word"},
      {"app":"Word"},"text"],"extra":true})");
  ASSERT_EQ(answer.acts.size(), 3u);
  // The nonce is kept as it was sent, number included, and the act is not dropped for it.
  EXPECT_EQ(answer.acts[2].nonce, 7);
  EXPECT_EQ(answer.acts[2].call_id, "3");
  ASSERT_TRUE(answer.live);
  // The server's list loses the empty text and the number but keeps its duplicate, giving live,
  // live, other. Then come the acts' nonces not yet listed: n1 is added, live is already there,
  // and 7 is no string.
  EXPECT_EQ(*answer.live, (std::vector<std::string>{"live", "live", "other", "n1"}));
  // An entry needs a nonce and a non-empty app, so Excel for n and Word for m remain of the five.
  ASSERT_EQ(answer.working.size(), 2u);
  EXPECT_EQ(answer.working[0].by, "Ada");
  EXPECT_EQ(answer.working[1].app, "Word");
  EXPECT_EQ(answer.working[1].by, "");
}

TEST(PollAnswer, OddShapesCarryNothing) {
  auto objects = read_poll_answer(R"({"acts":{"call_id":"1"},"live":"n","working":{}})");
  EXPECT_TRUE(objects.acts.empty());
  // A live of the wrong type reads as absent, which differs from an empty list.
  EXPECT_FALSE(objects.live);
  EXPECT_TRUE(objects.working.empty());

  // An empty list counts as present, so the act's nonce is still added to it.
  auto empty_live = read_poll_answer(R"({"acts":[{"nonce":"a"}],"live":[]})");
  EXPECT_EQ(empty_live.live, (std::vector<std::string>{"a"}));

  // The last body repeats a key, which the strict parser rejects as a whole, so neither list of
  // acts is taken.
  for (const char* body : {"<html>", "", "[1,2]", R"({"acts":[1],"acts":[2]})"}) {
    auto answer = read_poll_answer(body);
    EXPECT_TRUE(answer.acts.empty()) << body;
    EXPECT_FALSE(answer.live) << body;
  }
  EXPECT_TRUE(read_poll_answer(R"({"acts":[{}]})", false).acts.empty());
}

TEST(PollAnswer, TheBodyIsGivenBackOnceItIsRead) {
  // One mebibyte, large enough that a buffer left allocated would show in the capacity check.
  const std::string text(1u << 20, 'x');
  base::HttpResponse whole;
  whole.status = 200;
  whole.body = R"({"acts":[{"call_id":"w","name":"ComputerWriteFile","arguments":{"text":")" + text + R"("}}]})";
  auto answer = take_poll_body(whole);
  ASSERT_EQ(answer.acts.size(), 1u);
  EXPECT_EQ(answer.acts[0].arguments["text"], text);
  EXPECT_TRUE(whole.body.empty());
  // Clearing a string normally keeps its buffer, so the capacity is checked too: the memory must
  // be released.
  EXPECT_LT(whole.body.capacity(), 64u);

  base::HttpResponse cut;
  cut.body = R"({"acts":[{"call_id":"w"}]})";
  cut.body_cut = true;
  EXPECT_TRUE(take_poll_body(cut).acts.empty());
  // A cut body is given back as well, although nothing was read from it.
  EXPECT_TRUE(cut.body.empty());
}

TEST(NoteBodies, KeepTheirShape) {
  EXPECT_EQ(base::to_compact(asking_note(std::nullopt)), R"({"asking":null})");
  // An empty question stays an empty text and is not turned into null.
  EXPECT_EQ(base::to_compact(asking_note("")), R"({"asking":""})");
  EXPECT_EQ(base::to_compact(own_report("m1", "Moved in dovrik", Json::array({Json{{"path", "~/a"}}}))),
            R"({"machine":"m1","said":"Moved in dovrik","files":[{"path":"~/a"}]})");
  EXPECT_EQ(base::to_compact(stop_note("n")), R"({"nonce":"n"})");
}

}  // namespace
}  // namespace dovrik::computer::server
