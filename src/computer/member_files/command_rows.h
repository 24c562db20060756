#pragma once
// The member's own file commands: move, open, reveal, rename, new folder, list and the apps for a file.
#include "shell/command_rows.h"

namespace dovrik::computer::member_files {

// The page's commands of this family, in the order of the command table.
shell::CommandRows command_rows();

}  // namespace dovrik::computer::member_files
