#pragma once
// The settings page's commands of This computer.
#include <memory>

#include "shell/command_rows.h"
#include "computer/commands/settings_commands.h"

namespace dovrik::computer::commands {

// The page's commands of this family, in the order of the command table.
shell::CommandRows command_rows(std::shared_ptr<const CommandContext> context);

}  // namespace dovrik::computer::commands
