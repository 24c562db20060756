#pragma once
// One task per act: hand it to its row of the act table, and post its answer back.
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/executor/answer_book.h"
#include "computer/road/act.h"
#include "computer/server/requests.h"
#include "computer/services.h"

namespace dovrik::computer::executor {

using base::Json;
using server::ActCall;

// What each act's task owns; the poll loop makes the copies.
struct ActInputs {
  // The services are the start-up's: an act never makes a second set of its own.
  ActInputs(base::Runtime* runtime, std::shared_ptr<Computer> computer, server::ServerLink server,
            std::shared_ptr<const Services> services);
  ActInputs(base::Runtime*, std::shared_ptr<Computer>, server::ServerLink, std::nullptr_t) = delete;

  base::Runtime* runtime = nullptr;
  std::shared_ptr<Computer> computer;
  server::ServerLink server;
  std::shared_ptr<const Services> services;
  // Whether the act is carried out on a blocking worker, where its blocking work runs at once.
  bool on_worker = false;
  // The poll loop's: an act is carried out once, and its answer posted until the server takes it. None: the
  // answer is posted once.
  std::shared_ptr<AnswerBook> answers = nullptr;
};

// Spawns the act's task; nothing waits for it. Once the runtime takes no more work (the program quits), the act is
// carried out on the calling thread, which must then be a blocking worker.
void act_task(ActInputs inputs, ActCall act);
// Whether the act's task starts on a blocking worker: its row's handler runs there (an unknown name's refusal too).
bool starts_on_worker(const Services& services, const ActCall& act);
// Carries out, on this thread, a blocking worker, an act that starts on one: no other thread takes it over.
void carry_out_here(ActInputs inputs, const ActCall& act);
// Performs the act and posts its answer, with one log line naming the act and its outcome. An act the book
// knows already is not performed again.
void carry_out_act(ActInputs& inputs, const ActCall& act);
// The word the log gives an answer: done, held, its reason word, or refused.
std::string outcome_word(const Json& answer);
// The act's answer before the witness is wrapped.
Json perform_act(ActInputs& inputs, const ActCall& act);
// The act's answer on the calling thread, without a server: what the act road gives an act that does not
// ask the server. Blocking.
Json run_act(Computer& computer, const Services& services, const road::Act& act, std::stop_token stop = {});
// The step every answer passes, whichever row made it.
Json finish_answer(const Computer& computer, Json answer);
// {nonce, result} in that order.
Json act_reply(const ActCall& act, Json result);

}  // namespace dovrik::computer::executor
