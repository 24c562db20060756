/*
 * Drives the program through a fake server: an act is queued as a poll answer, and its result is
 * read from the body posted to that act's path. Both ways of waiting end in the same search of the
 * recorded requests, one in real time and one between steps of a clock. ActSender puts a running
 * count on top, which gives its acts separate paths, and checks the nonce that comes back.
 */
#include "support/act_through_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace dovrik::testing {

void queue_act(FakeServer& server, const base::Json& act) {
  server.queue_poll(reply(200, base::to_compact(base::Json{{"acts", base::Json::array({act})}})));
}

std::optional<base::Json> await_act_reply(const FakeServer& server, const std::string& call_id,
                                          std::chrono::milliseconds limit) {
  const std::string path = "/api/executor/acts/" + call_id;
  auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<base::Json> body;
    // The loop runs to the end so that the latest body wins. A body that does not parse becomes
    // null JSON, which still counts as having come.
    for (const auto& posted : server.requests_to("POST", path))
      if (posted.path == path) body = base::parse_json_strict(posted.body).value_or(base::Json());
    // Checked after the search, so even a limit of zero gets one look.
    if (body || std::chrono::steady_clock::now() >= give_up) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<base::Json> await_act_reply_stepping(const FakeServer& server, const std::string& call_id, int steps,
                                                   const std::function<void()>& step) {
  std::optional<base::Json> body;
  // With 50 steps, the looks take about one second of real time at most, besides the steps
  // themselves.
  for (int i = 0; i < steps && !body; ++i) {
    step();
    body = await_act_reply(server, call_id, std::chrono::milliseconds(20));
  }
  return body;
}

base::Json act_result(FakeServer& server, const base::Json& act, std::chrono::milliseconds limit) {
  queue_act(server, act);
  auto body = await_act_reply(server, act.value("call_id", std::string()), limit);
  return body ? (*body)["result"] : base::Json();
}

std::string ActSender::next_call() const { return "call-" + std::to_string(calls_ + 1); }

base::Json ActSender::perform(const std::string& name, const base::Json& arguments,
                              std::chrono::milliseconds limit) {
  return perform(act_of(name, arguments), limit);
}

base::Json ActSender::perform(base::Json act, std::chrono::milliseconds limit) {
  act = numbered(std::move(act));
  queue_act(server_, act);
  return result_of(act, await_act_reply(server_, act["call_id"].get<std::string>(), limit));
}

base::Json ActSender::perform_stepping(base::Json act, int steps, const std::function<void()>& step) {
  act = numbered(std::move(act));
  queue_act(server_, act);
  return result_of(act, await_act_reply_stepping(server_, act["call_id"].get<std::string>(), steps, step));
}

base::Json ActSender::numbered(base::Json act) {
  // Taken before the count goes up, so it matches what `next_call` told the caller: with `calls_`
  // at 0, both say "call-1".
  const std::string call_id = next_call();
  ++calls_;
  return with_call_id(std::move(act), call_id);
}

base::Json ActSender::result_of(const base::Json& act, const std::optional<base::Json>& body) {
  EXPECT_TRUE(body) << "no answer to " << act;
  if (!body) return base::Json();
  EXPECT_EQ(base::member(*body, "nonce") ? (*body)["nonce"] : base::Json(), act["nonce"]) << act;
  return base::member(*body, "result") ? (*body)["result"] : base::Json();
}

}  // namespace dovrik::testing
