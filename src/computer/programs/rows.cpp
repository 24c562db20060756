// ProgramRead, ProgramRemove and ProgramInstall: the list is read on a blocking worker, from the package
// system where this computer has one, else from the registry's uninstall keys; a removal goes through the
// package system, or starts the program's own uninstaller, once the member signed it off.
#include "computer/programs/rows.h"

#include "computer/computer.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/program_install.h"
#include "computer/road/gates.h"
#include "computer/services.h"
#include "platform/installed_packages.h"
#include "platform/launcher.h"
#include "platform/platform.h"

namespace dovrik::computer::programs {
namespace {

using road::ActAnswer;
using road::ActContext;

// Reads the programs; none when this computer has no list of them.
std::function<std::vector<InstalledProgram>()> program_list(const platform::Platform& platform) {
  if (auto packages = platform.packages) return [packages] { return list_installed_programs(*packages); };
  if (auto registry = platform.registry) return [registry] { return list_installed_programs(*registry); };
  return {};
}

ActAnswer read_act(ActContext& c) {
  auto list = program_list(c.computer.platform());
  if (!list) return road::not_reached_answer();
  auto answer = c.blocking([&list, &act = c.act] { return programs::read_programs_pc(list(), act.arguments); });
  return answer ? std::move(*answer) : road::could_not_run_answer();
}

ActAnswer remove_act(ActContext& c) {
  const platform::Platform& platform = c.computer.platform();
  auto list = program_list(platform);
  if (!list) return road::not_reached_answer();
  std::string asked = road::read(c.act, road::arg::Trimmed{"program"});
  auto found = c.blocking([&list, asked] { return programs::find_program(list(), asked); });
  RemoveFound remove;
  if (auto packages = platform.packages) {
    // The member's answer to the package system may take minutes: it waits on a blocking worker.
    remove = [&c, packages](const InstalledProgram& program) -> std::expected<void, base::Refusal> {
      auto removed = c.blocking([&] { return remove_package(*packages, program); });
      if (!removed) return std::unexpected(base::Refusal("The act could not run on this computer."));
      return std::move(*removed);
    };
  } else {
    remove = [launcher = platform.installers](const InstalledProgram& program) {
      return start_uninstaller(launcher.get(), program);
    };
  }
  return programs::remove_found_program(*c.services.used_signoffs, found ? *found : std::nullopt, asked, c.act,
                                       remove);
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
