#include "computer/executor/act_performer.h"

#include <fmt/format.h>

#include "computer/acts/executor_helpers.h"
#include "computer/acts/run_act.h"
#include "computer/executor/act_helpers.h"
#include "computer/executor/branches.h"
#include "computer/pdf/pdf_read.h"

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

Json default_road(ActInputs& in, const ActCall& act) {
  try {
    auto job = in.runtime->run_blocking(
        [computer = in.computer, copy = act]() mutable { return run_act_job(std::move(computer), std::move(copy)); });
    return job.get();
  } catch (...) {
    Json answer = Json::object();
    answer["success"] = false;
    answer["receipt"] = std::string(kActCouldNotRun);
    return answer;
  }
}

Json take_road(ActRoad road, ActInputs& in, const ActCall& act) {
  switch (road) {
    case ActRoad::office_engine: return office_engine_branch(in, act);
    case ActRoad::workspace_file: return workspace_file_branch(in, act);
    case ActRoad::save: return save_branch(in, act);
    case ActRoad::upload: return upload_branch(in, act);
    case ActRoad::relay: return relay_branch(in, act);
    case ActRoad::coding: return coding_branch(in, act);
    case ActRoad::fonts: return font_branch(in, act);
    case ActRoad::personal_data: return personal_data_refusal(*in.computer);
    case ActRoad::programs: return program_branch(in, act);
    case ActRoad::printers: return printer_branch(in, act);
    case ActRoad::set_up: return set_up_branch(in, act);
    case ActRoad::runner: return default_road(in, act);
  }
  return default_road(in, act);
}

// The finishing steps of later families; answers pass through unchanged until they land.
Json attach_file_details(Computer&, const ActCall&, Json answer) { return answer; }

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

ActRoad route_act(const ActCall& act) {
  struct Test {
    bool (*holds)(const ActCall&);
    ActRoad road;
  };
  static constexpr Test kTests[] = {
      {goes_to_office_engine, ActRoad::office_engine},
      {acts::act_uses_workspace_file, ActRoad::workspace_file},
      {is_save_file_act, ActRoad::save},
      {acts::is_upload_act, ActRoad::upload},
      {acts::is_relay_act, ActRoad::relay},
      {is_code_act, ActRoad::coding},
      {is_font_act, ActRoad::fonts},
      {is_personal_data_act, ActRoad::personal_data},
      {is_program_act, ActRoad::programs},
      {is_printer_act, ActRoad::printers},
      {is_set_up_act, ActRoad::set_up},
  };
  for (const Test& t : kTests)
    if (t.holds(act)) return t.road;
  return ActRoad::runner;
}

Json personal_data_refusal(const Computer& computer) {
  if (!computer.is_switched_on()) return acts::switched_off_answer();
  return acts::refusal_answer(acts::status_text(
      "no_means",
      platform_phrase("the Mac's calendars, reminders, contacts, notes, photos and mail are reached", true, false)));
}

Json run_act_job(std::shared_ptr<Computer> computer, Json act) { return acts::run_act(*computer, act); }

Json perform_act(ActInputs& in, const ActCall& act) {
  try {
    return take_road(route_act(act), in, act);
  } catch (...) {
    // A branch that breaks still answers its act.
    return acts::refusal_answer(kActCouldNotRun);
  }
}

Json finish_answer(Computer& computer, const ActCall& act, Json answer, base::Runtime* runtime) {
  answer = attach_file_details(computer, act, std::move(answer));
  answer = pdf_form_on_worker(computer, act, std::move(answer), runtime);
  return acts::wrap_witness(std::move(answer), computer.config_snapshot().machine);
}

Json act_reply(const ActCall& act, Json result) {
  Json reply = Json::object();
  reply["nonce"] = act_nonce(act);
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
      answer = acts::refusal_answer(kActCouldNotRun);
    }
  }
  ServerCall call;
  call.method = "POST";
  call.path = act_path(act_call_id(act));
  call.version = in.version;
  call.json = act_reply(act, std::move(answer));
  call.body_cap = kRefusalBodyCap;
  (void)send_call(in.client, in.access, call);
}

void act_task(ActInputs inputs, ActCall act) {
  base::Runtime& runtime = *inputs.runtime;
  runtime.spawn([inputs = std::move(inputs), act = std::move(act)](std::stop_token) mutable {
    carry_out_act(inputs, act);
  });
}

}  // namespace dovrik::computer::executor
