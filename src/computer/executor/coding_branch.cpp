/*
 * Carries out the coding acts against the app's shared Coding state, which is looked up afresh for
 * each act. Reading, stopping and signing in are single jobs on a blocking worker, while a run
 * goes step by step through run_road: plan, agent, free folder, consent, start. Each step can end
 * the run with its own refusal, so the session starts only after all of them have passed.
 */
#include <fmt/format.h>

#include "computer/acts/run_act.h"
#include "computer/code/agents.h"
#include "computer/code/coding_acts.h"
#include "computer/executor/act_helpers.h"
#include "computer/executor/branches.h"
#include "computer/executor/notes.h"
#include "computer/settings_changes.h"
#include "shell/app.h"

namespace dovrik::computer::executor {
namespace {

// A job on a blocking worker; one that fails answers as an act that could not run.
template <class F>
Json blocking_answer(ActInputs& in, F&& job) {
  // The try covers both handing the job over and waiting for it, so a worker that cannot take the
  // job and a job that throws give the same refusal.
  try {
    return in.runtime->run_blocking(std::forward<F>(job)).get();
  } catch (...) {
    return acts::refusal_answer(base::Refusal(kActCouldNotRun));
  }
}

// Runs on the act's own task and sends only the slow steps to a blocking worker. The order
// matters: the member is asked for consent only once the plan holds, an agent is found and the
// folder is free.
Json run_road(ActInputs& in, const ActCall& act, const shell::App& app, const std::shared_ptr<code::Coding>& coding,
              const Json& arguments) {
  Computer& computer = *in.computer;
  auto plan = code::prepare_coding_run(*coding, computer.config_snapshot().folders, arguments);
  if (!plan) return acts::refusal_answer(plan.error());

  std::vector<code::CodingAgent> agents;
  // A search that throws counts as one that found nothing, so the act ends in the refusal for an
  // agent that is not installed.
  try {
    agents = in.runtime->run_blocking([coding] { return coding->find_coding_agents(); }).get();
  } catch (...) {
    agents.clear();
  }
  // The first agent found is the one used; the rest of the list is not looked at.
  auto agent = code::coding_not_installed(agents.empty() ? std::nullopt : std::optional(agents[0]));
  if (!agent) return code::coding_refusal(*coding, agent.error(), plan->folder);

  if (coding->find_coding_session(plan->folder))
    return code::coding_refusal(
        *coding,
        acts::Refusal("busy", fmt::format("Nothing was handed over: Claude Code is already working in {} for dovrik "
                                          "\u2014 one session in a folder at a time. Read it, or stop it, before "
                                          "handing over more.",
                                          coding->folder_label(plan->folder))),
        plan->folder);

  // A folder already listed under `coding` goes ahead without a question.
  if (!folder_listed(computer.config_snapshot().coding, plan->folder.string())) {
    code::QuestionText question = code::coding_question_text(*coding, plan->folder);
    tell_asking(in.client, in.access, in.version, act, question.title);
    bool allowed = false;
    // Starts as a no and turns to a yes only by the member's answer: a question that fails to run
    // is a refusal.
    try {
      allowed = in.runtime->run_blocking([app, coding, folder = plan->folder] {
                             return code::ask_coding_consent(app, *coding, folder);
                           }).get();
    } catch (...) {
      allowed = false;
    }
    // Closes the question opened above on every outcome, as the catch keeps a failure from
    // skipping this line.
    tell_asking(in.client, in.access, in.version, act, std::nullopt);
    if (!allowed)
      return code::coding_refusal(*coding, acts::Refusal("declined", code::coding_declined_text(*coding, plan->folder)),
                                  plan->folder);
  }
  // The settings are read anew, since the question may have stood open for long: a change to
  // `coding_full` made meanwhile counts for this run.
  plan->mode = folder_listed(computer.config_snapshot().coding_full, plan->folder.string()) ? "auto" : "acceptEdits";
  auto session = coding->start_coding_run(*agent, std::move(*plan));
  if (!session) return code::coding_refusal(*coding, session.error(), plan->folder);
  return code::describe_coding_session(*coding, **session);
}

}  // namespace

Json coding_branch(ActInputs& in, const ActCall& act) {
  Computer& computer = *in.computer;
  if (!computer.is_switched_on()) return acts::switched_off_answer();
  // The app is held weakly by the inputs; once it is gone, or has no Coding state, the act is
  // answered as not reached.
  auto core = in.app.lock();
  std::shared_ptr<code::Coding> coding = core ? shell::App(core).state<code::Coding>() : nullptr;
  if (!coding) return acts::not_reached_answer();
  shell::App app(core);
  // Lent to the jobs below, which this task waits for.
  const Json& arguments = act.arguments;
  Config settings = computer.config_snapshot();

  const std::string& name = act.name;
  if (name == "CodeRead")
    return blocking_answer(in, [coding, &arguments, settings] {
      return code::read_coding(*coding, arguments, settings, coding->find_coding_agents());
    });
  if (name == "CodeStop")
    return blocking_answer(in, [coding, &arguments, settings] {
      return code::stop_coding(*coding, arguments, settings);
    });
  if (name == "CodeSignIn") return blocking_answer(in, [coding] { return code::coding_sign_in(*coding); });
  if (name == "CodeRun") return run_road(in, act, app, coding, arguments);
  return acts::refusal_answer(base::Refusal(fmt::format("{} is not an act this computer performs.", name)));
}

}  // namespace dovrik::computer::executor
