#include "computer/executor/act_performer.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/tidy_line.h"
#include "computer/executor/act_table.h"
#include "computer/road/act_row.h"
#include "computer/road/gates.h"

namespace dovrik::computer::executor {
namespace {

// Counts the act as running from routing until its answer is finished, whatever happens in between.
class RunningAct {
 public:
  explicit RunningAct(Computer& computer) : computer_(computer) { computer_.running_acts.fetch_add(1); }
  ~RunningAct() { finish(); }
  void finish() {
    if (counted_) computer_.running_acts.fetch_sub(1);
    counted_ = false;
  }

 private:
  Computer& computer_;
  bool counted_ = true;
};

const road::ActRow* find_row(const Services& services, std::string_view name) {
  return services.acts != nullptr ? services.acts->find(name) : nullptr;
}

// The hand-off through the table: an act on a worker passes the runner's gates there (an unknown name too,
// which they refuse); an act on its task passes its switched-off gate here.
Json perform(road::ActContext& c) {
  const road::ActRow* row = find_row(c.services, c.act.name);
  if (row == nullptr || row->runs_on == road::RunsOn::worker)
    return road::run_on_worker(c, row != nullptr ? row->paused : road::PausedRule::none,
                               row != nullptr ? &row->handler : nullptr);
  if (auto off = road::off_gate(c, row->off)) return std::move(*off);
  c.settings = c.computer.config_snapshot();
  return road::answer_of(row->handler(c));
}

}  // namespace

ActInputs::ActInputs(base::Runtime* runtime, std::shared_ptr<Computer> computer, server::ServerLink server,
                     std::shared_ptr<const Services> services)
    : runtime(runtime), computer(std::move(computer)), server(std::move(server)), services(std::move(services)) {}

Json perform_act(ActInputs& in, const ActCall& act) {
  try {
    // The act is lent, not copied (it may carry a whole file): this task waits for its blocking work.
    road::ActContext context(*in.computer, act, *in.services, in.server, in.runtime, in.runtime->stop_token());
    context.set_on_worker(in.on_worker);
    return perform(context);
  } catch (...) {
    // A handler that breaks still answers its act.
    return road::could_not_run_answer();
  }
}

Json run_act(Computer& computer, const Services& services, const road::Act& act, std::stop_token stop) {
  server::ServerLink nowhere;
  road::ActContext context(computer, act, services, nowhere, nullptr, std::move(stop));
  return perform(context);
}

Json finish_answer(const Computer& computer, Json answer) {
  return road::wrap_witness(std::move(answer), computer.config_snapshot().machine);
}

Json act_reply(const ActCall& act, Json result) {
  Json reply = Json::object();
  reply["nonce"] = act.nonce;
  reply["result"] = std::move(result);
  return reply;
}

std::string outcome_word(const Json& answer) {
  const Json* success = base::member(answer, "success");
  if (success != nullptr && *success == true) return "done";
  if (const Json* error = base::member(answer, "error"); error != nullptr && *error == "held") return "held";
  if (const Json* record = base::member(answer, "record"))
    if (auto reason = base::text_member(*record, "reason")) return base::tidy_line(*reason, 40);
  return "refused";
}

void carry_out_act(ActInputs& in, const ActCall& act) {
  AnswerBook::Claim claim;
  if (in.answers) claim = in.answers->claim(act);
  AnswerPost reply{in.server, server::act_path(act.call_id), nullptr, act_label(act), claim.key};
  if (claim.seen != AnswerBook::Seen::fresh) {
    // Handed out again: carried out once, answered with its first answer or not at all.
    const bool again = claim.answer != nullptr;
    base::log_line("dovrik", fmt::format("{}: handed out again and not carried out twice; {}", reply.label,
                                         claim.seen == AnswerBook::Seen::running ? "it is being carried out"
                                         : again ? "its answer is posted again"
                                                 : "it was answered"));
    if (again) {
      reply.body = std::move(claim.answer);
      in.answers->answer_again(std::move(reply));
    }
    return;
  }
  Json answer;
  {
    RunningAct running(*in.computer);
    try {
      answer = finish_answer(*in.computer, perform_act(in, act));
    } catch (...) {
      answer = road::could_not_run_answer();
    }
  }
  base::log_line("dovrik", fmt::format("{}: {}", reply.label, outcome_word(answer)));
  reply.body = std::make_shared<const std::string>(base::to_compact(act_reply(act, std::move(answer))));
  if (in.answers) in.answers->answer(claim.key, std::move(reply));
  else (void)post_reply(reply);
}

bool starts_on_worker(const Services& services, const ActCall& act) {
  const road::ActRow* row = find_row(services, act.name);
  return row == nullptr || row->runs_on == road::RunsOn::worker;
}

void carry_out_here(ActInputs inputs, const ActCall& act) {
  inputs.on_worker = true;
  carry_out_act(inputs, act);
}

void act_task(ActInputs inputs, ActCall act) {
  base::Runtime& runtime = *inputs.runtime;
  bool on_worker = starts_on_worker(*inputs.services, act);
  auto held = std::make_shared<std::pair<ActInputs, ActCall>>(std::move(inputs), std::move(act));
  // An act whose handler blocks starts on a blocking worker, without a hand-off between two threads.
  bool handed = on_worker ? runtime.post_blocking([held] { carry_out_here(std::move(held->first), held->second); })
                          : runtime.spawn([held](std::stop_token) { carry_out_act(held->first, held->second); });
  if (handed) return;
  // The runtime quits and takes no more work, but the server still waits for the act's answer.
  if (on_worker) carry_out_here(std::move(held->first), held->second);
  else carry_out_act(held->first, held->second);
}

}  // namespace dovrik::computer::executor
