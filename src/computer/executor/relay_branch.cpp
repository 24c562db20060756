/*
 * Answers an act that asks this computer to exchange a request with a server. The arguments are
 * parsed first, then the server's address is looked up in the configured list. An address that is
 * not listed goes to the member as a question, and the exchange runs only once the address is
 * listed or allowed.
 */
#include <algorithm>

#include <fmt/format.h>

#include "computer/acts/run_act.h"
#include "computer/executor/act_helpers.h"
#include "computer/executor/branches.h"
#include "computer/relay/relay.h"
#include "shell/app.h"

namespace dovrik::computer::executor {

Json relay_branch(ActInputs& in, const ActCall& act) {
  Computer& computer = *in.computer;
  if (!computer.is_switched_on()) return acts::switched_off_answer();
  auto request = relay::relay_request(act.arguments);
  if (!request) return acts::refusal_answer(request.error());

  // The list is read from a snapshot, and the address must equal an entry exactly.
  Config settings = computer.config_snapshot();
  bool listed = std::find(settings.servers.begin(), settings.servers.end(), request->address) != settings.servers.end();
  if (!listed) {
    // Starting from false means that a released application, which leaves nobody to ask, counts as
    // a no.
    bool allowed = false;
    if (auto core = in.app.lock()) {
      try {
        auto job = in.runtime->run_blocking([app = shell::App(core), computer = in.computer,
                                             lock = in.relay_question_lock, address = request->address] {
          return relay::ask_server_once(app, *computer, address, *lock);
        });
        // Waits here for the member's answer; an exception from the job is rethrown by get() and
        // also ends as a no.
        allowed = job.get();
      } catch (...) {
        allowed = false;
      }
    }
    if (!allowed) {
      Json answer = acts::refusal_answer(acts::Refusal(
          "declined", fmt::format("The member did not allow the server at {} on their computer, so nothing was done. "
                                  "Tell them in one line; do not try it another way.",
                                  request->address)));
      answer["record"]["subject"] = request->address;
      return answer;
    }
  }
  return relay::relay_exchange(*request, computer.clock(), in.runtime->stop_token());
}

}  // namespace dovrik::computer::executor
