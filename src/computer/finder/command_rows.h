#pragma once
// The workspace folders' commands, and the editing of a workspace file in place.
#include "shell/command_rows.h"

namespace dovrik::computer::finder {

// The page's commands of this family, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::computer::finder
