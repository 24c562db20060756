#include "support/act_through_server.h"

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
    for (const auto& posted : server.requests_to("POST", path))
      if (posted.path == path) body = base::parse_json_strict(posted.body).value_or(base::Json());
    if (body || std::chrono::steady_clock::now() >= give_up) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

base::Json act_result(FakeServer& server, const base::Json& act, std::chrono::milliseconds limit) {
  queue_act(server, act);
  auto body = await_act_reply(server, act.value("call_id", std::string()), limit);
  return body ? (*body)["result"] : base::Json();
}

}  // namespace dovrik::testing
