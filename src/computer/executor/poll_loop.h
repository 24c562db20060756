#pragma once
#include <memory>
#include <string>

#include "base/runtime.h"
#include "computer/computer.h"

namespace dovrik::computer::executor {

// Spawns the loop that polls the server for acts; it runs until the runtime stops.
void spawn_poll_acts(base::Runtime& runtime, std::shared_ptr<Computer> computer, std::string version);

}  // namespace dovrik::computer::executor
