// ProgramRead, ProgramRemove and ProgramInstall: the registry is read on a blocking worker; a removal
// starts the program's own uninstaller once the member signed it off.
#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/run_act.h"
#include "computer/executor/branches.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/program_install.h"
#include "shell/app.h"

namespace dovrik::computer::executor {

// The checks run in a fixed order: the switch first, then the registry, then the act's name. An
// unknown name is therefore refused by name only on a computer that is switched on and has a
// registry.
Json program_branch(ActInputs& in, const ActCall& act) {
  if (!in.computer->is_switched_on()) return acts::switched_off_answer();
  auto registry = in.computer->platform().registry;
  if (!registry) return acts::not_reached_answer();
  if (act.name == "ProgramRead") {
    // The job borrows `act` by reference, so `act` must outlive it. An empty `answer` means the
    // job gave no result.
    auto answer = on_blocking_worker(in, [registry, &act] {
      return programs::read_programs_pc(*registry, act.arguments);
    });
    return answer ? std::move(*answer) : acts::refusal_answer(base::Refusal(kActCouldNotRun));
  }
  if (act.name == "ProgramRemove") {
    std::string asked = acts::read(act, acts::arg::Trimmed{"program"});
    auto found = on_blocking_worker(in, [registry, asked] {
      return programs::find_program(programs::list_installed_programs(*registry), asked);
    });
    // `found` is an optional within an optional: the outer one is empty when the job gave no
    // result, the inner one is what find_program returned. Either way an empty one goes on as
    // nullopt.
    return programs::remove_found_program(*in.computer, found ? *found : std::nullopt, asked, act);
  }
  if (act.name == "ProgramInstall") {
    auto core = in.app.lock();
    // A released application and an absent ProgramInstalls state both leave `installs` null, and
    // the act is answered as not reached.
    auto installs = core ? shell::App(core).state<programs::ProgramInstalls>() : nullptr;
    if (!installs) return acts::not_reached_answer();
    // The runner borrows `in`, so it must not be kept beyond this call.
    return programs::install_program(*installs, act, [&in](std::function<Json()> job) {
      return on_blocking_worker(in, std::move(job));
    });
  }
  return acts::refusal_answer(base::Refusal(fmt::format("{} is not an act this computer performs.", act.name)));
}

}  // namespace dovrik::computer::executor
