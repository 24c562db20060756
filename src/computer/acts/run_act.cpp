/*
 * Takes one act through its gates and then to its handler. The order is: the switch in the
 * settings, the act's row in the table, the paused-app gate, the handler. A claim given by the
 * paused gate is kept while the handler runs and released after it returns. Refusals from the gate
 * and the handler become ordinary answers here.
 */
#include "computer/acts/run_act.h"

#include <optional>
#include <string>

#include "computer/acts/act_table.h"
#include "computer/acts/app_guards.h"
#include "computer/acts/member_paths.h"
#include "computer/computer.h"
#include "computer/frame/frame_registry.h"

namespace dovrik::computer::acts {
namespace {

// Holds an act aimed at an app while the member works in it; may give a claim held for the whole act.
PausedGate paused_gate(const RunContext& c, PausedRule rule) {
  std::optional<RunningApp> app;
  if (rule == PausedRule::named_app) {
    auto named = resolve_named_app(c.computer, read(c.act, arg::Text{"app"}));
    // A name that resolves to no app leaves app empty, so this gate lets the act through without a
    // claim and the handler deals with the name.
    if (named) app = std::move(*named);
  } else if (rule == PausedRule::open_document && (c.kind == "key" || c.kind == "pages" || c.kind == "numbers") &&
             !read(c.act, arg::Has{"part"}) && !read(c.act, arg::Has{"set"})) {
    app = app_with_file_open(c.computer, read(c.act, arg::Text{"path"}));
  }
  if (!app) return std::nullopt;
  return paused_answer(c.computer, c.act, *app);
}

}  // namespace

Json switched_off_answer() { return refusal_answer(Refusal("off", std::string(kSwitchedOffSentence))); }

Json not_reached_answer() { return refusal_answer(Refusal("no_means", std::string(kNotReachedSentence))); }

Json run_act(Computer& computer, const Act& act, std::stop_token stop) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return switched_off_answer();

  const ActRow* row = find_act_row(act.name);
  // An unknown act name and a known row without a handler get the same answer.
  if (row == nullptr || !row->run) return not_reached_answer();

  RunContext context{computer, settings, act, file_kind(read(act, arg::Trimmed{"path"})), std::move(stop)};
  PausedGate gate = paused_gate(context, row->paused);
  if (!gate) return refusal_answer(gate.error());
  std::optional<frame::FrameClaim> claim = std::move(*gate);

  ActOutcome outcome = row->run(context);
  if (claim) frame::release_frame_claim(*claim);
  return outcome ? std::move(*outcome) : refusal_answer(outcome.error());
}

}  // namespace dovrik::computer::acts
