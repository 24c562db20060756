#pragma once
// The one place the services are made: what this computer's state gives them, and what the parts started beside
// the executor add once they run.
#include <memory>

#include "computer/code/coding.h"
#include "computer/computer.h"
#include "computer/programs/program_install.h"
#include "computer/services.h"
#include "computer/works/works.h"
#include "shell/app.h"

namespace dovrik::startup {

// This computer's state as the program opens it: computer.json read, then the families' records tidied.
std::shared_ptr<computer::Computer> open_computer(const platform::Platform& platform, base::Clock& clock);

// The services with what this computer's state gives them: the act table, the frame registry on its clock and
// its paused gate, the used sign-offs beside its settings file (kept for this run only when it has none), and the
// hands laid with its platform.
computer::Services make_services(const computer::Computer& computer);

// The same, with the running application's parts: its questions, the coding folders and the works, the program
// installs and the workspace folders' places.
computer::Services make_services(const shell::App& app, const std::shared_ptr<computer::Computer>& computer,
                                 const std::shared_ptr<computer::works::Works>& works,
                                 const std::shared_ptr<computer::code::Coding>& coding,
                                 const std::shared_ptr<computer::programs::ProgramInstalls>& installs);

}  // namespace dovrik::startup
