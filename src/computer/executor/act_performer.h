#pragma once
// One task per act: route it, perform it, finish its answer and post the answer back.
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime.h"
#include "computer/acts/act_table.h"
#include "computer/computer.h"
#include "computer/executor/requests.h"

namespace dovrik::shell {
class AppCore;
}

namespace dovrik::computer::executor {

inline constexpr std::string_view kActCouldNotRun = "The act could not run on this computer.";

// What each act's task owns; the poll loop makes the copies.
struct ActInputs {
  base::Runtime* runtime = nullptr;
  std::shared_ptr<Computer> computer;
  Client client;
  ServerAccess access;
  std::string version;
  // The shell's handle, for the member's questions; gone once the application ends.
  std::weak_ptr<shell::AppCore> app;
  // Held while a relay question is looked into and on the screen.
  std::shared_ptr<std::mutex> relay_question_lock = std::make_shared<std::mutex>();
};

using acts::ActRoad;

// The road of the act table that takes the act.
ActRoad route_act(const ActCall& act);

// Spawns the act's task; nothing waits for it.
void act_task(ActInputs inputs, ActCall act);
// Performs the act and posts its answer exactly once; a failed post is dropped.
void carry_out_act(ActInputs& inputs, const ActCall& act);
// The act's answer before the finishing steps.
Json perform_act(ActInputs& inputs, const ActCall& act);
// The body of the default road's blocking job.
Json run_act_job(std::shared_ptr<Computer> computer, const ActCall& act, std::stop_token stop = {});
// The finishing steps every answer passes, whichever road made it; the PDF form of a read is parsed
// on a blocking worker of `runtime` when one is given.
Json finish_answer(Computer& computer, const ActCall& act, Json answer, base::Runtime* runtime = nullptr);
// {nonce, result} in that order.
Json act_reply(const ActCall& act, Json result);

// The answer of NotesRead and the other records of another platform.
Json personal_data_refusal(const Computer& computer);

}  // namespace dovrik::computer::executor
