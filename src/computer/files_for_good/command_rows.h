#pragma once
// The member's trash command.
#include "shell/command_rows.h"

namespace dovrik::computer::files_for_good {

// The page's commands of this family, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::computer::files_for_good
