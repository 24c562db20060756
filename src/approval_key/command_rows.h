#pragma once
#include "shell/command_rows.h"

namespace dovrik::approval_key {

// The page's commands of the approval key, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::approval_key
