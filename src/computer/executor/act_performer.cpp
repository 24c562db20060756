#include "computer/executor/act_performer.h"

#include <fmt/format.h>

#include "computer/acts/run_act.h"
#include "computer/details/file_details.h"
#include "computer/executor/act_helpers.h"
#include "computer/pdf/pdf_read.h"

namespace dovrik::computer::executor {
namespace {

constexpr std::chrono::seconds kAnswerAtQuit{2};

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

Json default_road(ActInputs& in, const ActCall& act) {
  try {
    // The act is lent, not copied (it may carry a whole file): this task waits for the job, and a job that
    // never runs never reads it.
    auto job = in.runtime->run_blocking([computer = in.computer, lent = &act, stop = in.runtime->stop_token()]() {
      return run_act_job(computer, *lent, stop);
    });
    return job.get();
  } catch (...) {
    Json answer = Json::object();
    answer["success"] = false;
    answer["receipt"] = std::string(kActCouldNotRun);
    return answer;
  }
}

Json answer_of(acts::ActOutcome outcome) {
  return outcome ? std::move(*outcome) : acts::refusal_answer(outcome.error());
}

// A branch of the act table, behind its switched-off gate unless the branch keeps the gate itself.
Json branch_road(const acts::ActRow& row, ActInputs& in, const ActCall& act) {
  if (row.off != acts::OffAnswer::in_branch && !in.computer->is_switched_on())
    return row.off == acts::OffAnswer::with_reason ? acts::switched_off_answer()
                                                   : acts::refusal_answer(base::Refusal(acts::kSwitchedOffSentence));
  return answer_of(row.branch(in, act));
}

// The finishing steps of later families; answers pass through unchanged until they land.
// The PDF's form is parsed on a blocking worker, never on the act's own task.
Json pdf_form_on_worker(Computer& computer, const ActCall& act, Json answer, base::Runtime* runtime) {
  if (!pdf::may_concern_pdf_read(act, answer)) return answer;
  if (runtime == nullptr) return pdf::add_pdf_form_to_read(computer, act, std::move(answer));
  Json unchanged = answer;
  try {
    return runtime
        ->run_blocking([&computer, &act, answer = std::move(answer)]() mutable {
          return pdf::add_pdf_form_to_read(computer, act, std::move(answer));
        })
        .get();
  } catch (...) {
    return unchanged;
  }
}

}  // namespace

ActRoad route_act(const ActCall& act) { return acts::road_of(act); }

Json personal_data_refusal(const Computer& computer) {
  if (!computer.is_switched_on()) return acts::switched_off_answer();
  return acts::refusal_answer(acts::Refusal(
      "no_means",
      platform_phrase("the Mac's calendars, reminders, contacts, notes, photos and mail are reached", true, false)));
}

Json run_act_job(std::shared_ptr<Computer> computer, const ActCall& act, std::stop_token stop) {
  return acts::run_act(*computer, act, std::move(stop));
}

Json perform_act(ActInputs& in, const ActCall& act) {
  try {
    ActRoad road = route_act(act);
    if (road == ActRoad::runner) return default_road(in, act);
    return branch_road(*acts::find_act_row(act.name), in, act);
  } catch (...) {
    // A branch that breaks still answers its act.
    return acts::refusal_answer(base::Refusal(kActCouldNotRun));
  }
}

Json finish_answer(Computer& computer, const ActCall& act, Json answer, base::Runtime* runtime) {
  answer = details::attach_file_details(computer, act.name, act.arguments, std::move(answer));
  answer = pdf_form_on_worker(computer, act, std::move(answer), runtime);
  return acts::wrap_witness(std::move(answer), computer.config_snapshot().machine);
}

Json act_reply(const ActCall& act, Json result) {
  Json reply = Json::object();
  reply["nonce"] = act.nonce;
  reply["result"] = std::move(result);
  return reply;
}

void carry_out_act(ActInputs& in, const ActCall& act) {
  Json answer;
  {
    RunningAct running(*in.computer);
    try {
      answer = finish_answer(*in.computer, act, perform_act(in, act), in.runtime);
    } catch (...) {
      answer = acts::refusal_answer(base::Refusal(kActCouldNotRun));
    }
  }
  ServerCall call;
  call.method = "POST";
  call.path = act_path(act.call_id);
  call.version = in.version;
  call.json = act_reply(act, std::move(answer));
  call.body_cap = kRefusalBodyCap;
  // An act that the quit stopped is still answered, though no longer than the quit may wait.
  if (in.client.stop.stop_requested()) {
    Client quitting = in.client;
    quitting.stop = {};
    call.timeout = kAnswerAtQuit;
    (void)send_call(quitting, in.access, call);
    return;
  }
  (void)send_call(in.client, in.access, call);
}

void act_task(ActInputs inputs, ActCall act) {
  base::Runtime& runtime = *inputs.runtime;
  runtime.spawn([inputs = std::move(inputs), act = std::move(act)](std::stop_token) mutable {
    carry_out_act(inputs, act);
  });
}

}  // namespace dovrik::computer::executor
