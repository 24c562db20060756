#pragma once
// The settings page's coding folder commands.
#include "shell/command_rows.h"

namespace dovrik::computer::code {

// The page's commands of this family, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::computer::code
