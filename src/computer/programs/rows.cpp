// ProgramRead, ProgramRemove and ProgramInstall: the registry is read on a blocking worker; a removal
// starts the program's own uninstaller once the member signed it off.
#include "computer/programs/rows.h"

#include "computer/computer.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/program_install.h"
#include "computer/road/gates.h"
#include "computer/services.h"

namespace dovrik::computer::programs {
namespace {

using road::ActAnswer;
using road::ActContext;

ActAnswer read_act(ActContext& c) {
  auto registry = c.computer.platform().registry;
  if (!registry) return road::not_reached_answer();
  auto answer = c.blocking([registry, &act = c.act] { return programs::read_programs_pc(*registry, act.arguments); });
  return answer ? std::move(*answer) : road::could_not_run_answer();
}

ActAnswer remove_act(ActContext& c) {
  auto registry = c.computer.platform().registry;
  if (!registry) return road::not_reached_answer();
  std::string asked = road::read(c.act, road::arg::Trimmed{"program"});
  auto found = c.blocking([registry, asked] {
    return programs::find_program(programs::list_installed_programs(*registry), asked);
  });
  return programs::remove_found_program(c.computer, *c.services.used_signoffs, found ? *found : std::nullopt, asked,
                                       c.act);
}

ActAnswer install_act(ActContext& c) {
  if (!c.computer.platform().registry || !c.app() || !c.services.program_installs) return road::not_reached_answer();
  return programs::install_program(*c.services.program_installs, *c.services.used_signoffs, c.act,
                                   [&c](std::function<Json()> job) { return c.blocking(std::move(job)); });
}

}  // namespace

road::ActRows rows() {
  constexpr road::RunsOn task = road::RunsOn::task;
  return {
      {.name = "ProgramRead", .handler = read_act, .runs_on = task},
      {.name = "ProgramInstall", .handler = install_act, .runs_on = task},
      {.name = "ProgramRemove", .handler = remove_act, .runs_on = task},
  };
}

}  // namespace dovrik::computer::programs
