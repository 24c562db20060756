#pragma once
// The act table: one row per act name, read by the executor's router and by the act runner alike.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "computer/acts/act.h"
#include "computer/acts/answers.h"
#include "computer/config.h"

namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::executor {
struct ActInputs;
}

namespace dovrik::computer::acts {

// What every act handler gives: its answer, or the refusal that the road turns into one.
using ActOutcome = std::expected<Json, Refusal>;

// The roads of the executor; `runner` is the act runner on a blocking worker, which takes every act
// that no branch takes.
enum class ActRoad {
  office_engine,
  workspace_file,
  save,
  upload,
  relay,
  coding,
  fonts,
  personal_data,
  programs,
  printers,
  set_up,
  runner,
};

// How a branch answers while This computer is switched off. The router asks before the branch runs,
// except where the branch keeps the gate itself (`in_branch`: it asks the server something first).
enum class OffAnswer { with_reason, sentence_only, in_branch };

// Which acts the act runner holds while the member works in the app they aim at.
enum class PausedRule {
  none,
  named_app,      // the running app named by `app`
  open_document,  // the app that holds a Keynote, Pages or Numbers file open, unless the act names a part or a setting
};

// What a runner handler is handed: the act and the settings copied once for the whole act.
struct RunContext {
  Computer& computer;
  const Config& settings;
  const Act& act;
  std::string kind;  // file_kind of the trimmed `path`
  std::stop_token stop = {};  // requested when the program quits; long work stops at it
};

using BranchHandler = std::function<ActOutcome(executor::ActInputs&, const Act&)>;
using RunHandler = std::function<ActOutcome(const RunContext&)>;

struct ActRow {
  std::string_view name;
  // The branch that takes the act; `runner` when none does.
  ActRoad road = ActRoad::runner;
  // When set, the branch takes only the acts this holds for; the others go to the runner.
  bool (*branch_takes)(const Act&) = nullptr;
  OffAnswer off = OffAnswer::with_reason;
  BranchHandler branch{};
  PausedRule paused = PausedRule::none;
  // The runner's handler; none when the runner does not know the name ("not reached").
  RunHandler run{};
};

// The row of the act's name, or none.
const ActRow* find_act_row(std::string_view name);
// The road the act takes: the row's branch when it takes the act, else the runner.
ActRoad road_of(const Act& act);

// Handlers give an outcome or a bare answer.
template <class R>
ActOutcome to_outcome(R&& result) {
  if constexpr (std::is_same_v<std::decay_t<R>, ActOutcome>)
    return std::forward<R>(result);
  else
    return Json(std::forward<R>(result));
}

// A runner handler that reads its arguments, in order, before the body runs:
// runs(body, arg::Text{"path"}) calls body(context, path).
template <class Body, class... Specs>
RunHandler runs(Body body, Specs... specs) {
  return [body, specs...](const RunContext& c) { return to_outcome(body(c, read(c.act, specs)...)); };
}

// The same for a branch handler: body(inputs, act, arguments...).
template <class Body, class... Specs>
BranchHandler branch(Body body, Specs... specs) {
  return [body, specs...](executor::ActInputs& in, const Act& act) {
    return to_outcome(body(in, act, read(act, specs)...));
  };
}

}  // namespace dovrik::computer::acts
