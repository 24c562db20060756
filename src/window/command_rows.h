#pragma once
#include "shell/command_rows.h"

namespace dovrik::window {

// The page's commands of this module, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::window
