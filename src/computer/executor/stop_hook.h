#pragma once
#include <memory>
#include <string>

#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::executor {

// Lets a Stop on the working frame tell the server; the frame is not reached on this computer yet.
void install_stop_hook(const shell::App& app, std::string version, std::shared_ptr<Computer> computer);

}  // namespace dovrik::computer::executor
