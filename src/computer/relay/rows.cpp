// Relay: a request to a server on the member's network, asked of the member once per address.
#include "computer/relay/rows.h"

#include <algorithm>

#include <fmt/format.h>

#include "computer/computer.h"
#include "computer/relay/relay.h"
#include "computer/road/gates.h"
#include "computer/services.h"
#include "shell/app.h"

namespace dovrik::computer::relay {
namespace {

// The request is built first, so one that relay_request turns down is refused before the member is
// asked anything. An address then passes either because the act's settings copy already lists it,
// with no question, or because the member says yes; relay_exchange runs only after one of the two.
road::ActAnswer relay_act(road::ActContext& c) {
  Computer& computer = c.computer;
  auto request = relay::relay_request(c.act.arguments);
  if (!request) return road::refusal_answer(request.error());

  const Config& settings = c.settings;
  bool listed = std::find(settings.servers.begin(), settings.servers.end(), request->address) != settings.servers.end();
  if (!listed) {
    bool allowed = false;
    if (auto core = c.app()) {
      // This handler runs on the act's own task, so the question goes through blocking(), which
      // waits; that is why computer can be captured by reference. If the application has ended or
      // the work could not run, allowed stays false and the act is declined.
      allowed = c.blocking([app = shell::App(core), &computer, lock = c.services.relay_question_lock,
                            address = request->address] {
                   return relay::ask_server_once(app, computer, address, *lock);
                 }).value_or(false);
    }
    if (!allowed) {
      Json answer = road::refusal_answer(road::Refusal(
          "declined", fmt::format("The member did not allow the server at {} on their computer, so nothing was done. "
                                  "Tell them in one line; do not try it another way.",
                                  request->address)));
      answer["record"]["subject"] = request->address;
      return answer;
    }
  }
  return relay::relay_exchange(*request, computer.clock(), c.stop);
}

}  // namespace

road::ActRows rows() { return {{.name = "Relay", .handler = relay_act, .runs_on = road::RunsOn::task}}; }

}  // namespace dovrik::computer::relay
