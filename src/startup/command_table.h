#pragma once
// The one handler of the pages' 48 commands: which command, its arguments in order, and how it runs.
#include <string_view>
#include <vector>

#include "computer/commands/settings_commands.h"
#include "shell/command_channel.h"

namespace dovrik::startup {

// Answers false, leaving the invocation unanswered, when the name is not one of the 48 (byte for byte).
// An inline command answers before this returns; a task command answers later from its task.
shell::CommandHandler invoke_dispatch(computer::commands::CommandContext context = {});

// The 48 names in the order of the command table.
std::vector<std::string_view> command_names();

}  // namespace dovrik::startup
