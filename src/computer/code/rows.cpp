// CodeRun, CodeRead, CodeStop and CodeSignIn: the sessions are read and stopped on a blocking worker; a run
// asks the member first for a folder not granted yet.
#include "computer/code/rows.h"

#include <fmt/format.h>

#include "computer/code/agents.h"
#include "computer/code/coding_acts.h"
#include "computer/computer.h"
#include "computer/road/gates.h"
#include "computer/server/notes.h"
#include "computer/services.h"
#include "computer/settings_changes.h"
#include "shell/app.h"

namespace dovrik::computer::code {
namespace {

using base::Json;
using road::ActAnswer;
using road::ActContext;

// A job on a blocking worker; one that fails answers as an act that could not run.
template <class F>
Json blocking_answer(ActContext& c, F&& job) {
  auto answer = c.blocking(std::forward<F>(job));
  return answer ? std::move(*answer) : road::could_not_run_answer();
}

// Every check that can refuse without the member comes before the question, so nobody is asked
// about a run that could not begin: the plan, an installed agent, then a free folder. Only after
// consent is the mode chosen and the child started.
Json run_road(ActContext& c, const shell::App& app, const std::shared_ptr<code::Coding>& coding,
              const Json& arguments) {
  Computer& computer = c.computer;
  const road::Act& act = c.act;
  const server::ServerLink& link = c.server();
  auto plan = code::prepare_coding_run(*coding, computer.config_snapshot().folders, arguments);
  if (!plan) return road::refusal_answer(plan.error());

  // A failed job gives an empty list, which then reads as no agent installed.
  std::vector<code::CodingAgent> agents =
      c.blocking([coding] { return coding->find_coding_agents(); }).value_or(std::vector<code::CodingAgent>());
  // Only the first agent found is used.
  auto agent = code::coding_not_installed(agents.empty() ? std::nullopt : std::optional(agents[0]));
  if (!agent) return code::coding_refusal(*coding, agent.error(), plan->folder);

  // An early answer only. A session may still begin while the member is being asked, so
  // start_coding_run checks again under its lock.
  if (coding->find_coding_session(plan->folder))
    return code::coding_refusal(
        *coding,
        road::Refusal("busy", fmt::format("Nothing was handed over: Claude Code is already working in {} for dovrik "
                                          "\u2014 one session in a folder at a time. Read it, or stop it, before "
                                          "handing over more.",
                                          coding->folder_label(plan->folder))),
        plan->folder);

  if (!folder_listed(computer.config_snapshot().coding, plan->folder.string())) {
    code::QuestionText question = code::coding_question_text(*coding, plan->folder);
    server::tell_asking(link.client, link.access, link.version, act, question.title);
    // The job holds its own copies of the application, the coding state and the folder. A job that
    // fails counts as a no.
    bool allowed = c.blocking([app, coding, folder = plan->folder] {
                     return code::ask_coding_consent(app, *coding, folder);
                   }).value_or(false);
    // Sent after either answer, before the branch, so a declined question does not leave its title
    // standing.
    server::tell_asking(link.client, link.access, link.version, act, std::nullopt);
    if (!allowed)
      return code::coding_refusal(*coding, road::Refusal("declined", code::coding_declined_text(*coding, plan->folder)),
                                  plan->folder);
  }
  // Reads a fresh snapshot, so full control given or taken back while the question was open
  // counts. These are the two modes start_coding_run accepts.
  plan->mode = folder_listed(computer.config_snapshot().coding_full, plan->folder.string()) ? "auto" : "acceptEdits";
  // The move hands over a reference, not the plan itself: start_coding_run takes out only the
  // brief, and only once the child has started, so plan->folder is still readable in the refusal
  // below.
  auto session = coding->start_coding_run(*agent, std::move(*plan));
  if (!session) return code::coding_refusal(*coding, session.error(), plan->folder);
  return code::describe_coding_session(*coding, **session);
}

// The handlers reach the sessions through the application, which also asks the member.
ActAnswer with_coding(ActContext& c, Json (*body)(ActContext&, const shell::App&, const std::shared_ptr<Coding>&)) {
  // Kept in a local so the application stays held while the body runs. Without it, or without a
  // coding state, the act answers that it is not reached.
  auto core = c.app();
  std::shared_ptr<Coding> coding = core ? c.services.coding : nullptr;
  if (!coding) return road::not_reached_answer();
  return body(c, shell::App(core), coding);
}

}  // namespace

road::ActRows rows() {
  // Lent to the jobs below, which the act's task waits for.
  auto read = [](ActContext& c, const shell::App&, const std::shared_ptr<Coding>& coding) {
    // Looking for agents happens inside the job too, so the act's task does not block on it.
    return blocking_answer(c, [coding, &arguments = c.act.arguments, &settings = c.settings] {
      return code::read_coding(*coding, arguments, settings, coding->find_coding_agents());
    });
  };
  auto stop = [](ActContext& c, const shell::App&, const std::shared_ptr<Coding>& coding) {
    return blocking_answer(c, [coding, &arguments = c.act.arguments, &settings = c.settings] {
      return code::stop_coding(*coding, arguments, settings);
    });
  };
  auto sign_in = [](ActContext& c, const shell::App&, const std::shared_ptr<Coding>& coding) {
    return blocking_answer(c, [coding] { return code::coding_sign_in(*coding); });
  };
  // Not wrapped in one blocking job, because run_road sends its slow steps to workers itself and
  // talks to the server between them.
  auto run = [](ActContext& c, const shell::App& app, const std::shared_ptr<Coding>& coding) {
    return run_road(c, app, coding, c.act.arguments);
  };
  // The body is a plain function pointer, which a lambda converts to only while it captures
  // nothing; what a body needs must come through its parameters.
  auto row = [](std::string_view name, Json (*body)(ActContext&, const shell::App&, const std::shared_ptr<Coding>&)) {
    return road::ActRow{.name = name,
                        .handler = [body](ActContext& c) { return with_coding(c, body); },
                        .runs_on = road::RunsOn::task};
  };
  return {row("CodeRun", run), row("CodeSignIn", sign_in), row("CodeRead", read), row("CodeStop", stop)};
}

}  // namespace dovrik::computer::code
