#pragma once
// The tests with which the executor picks its own branches before the act runner; the act table
// answers them.
#include "computer/acts/act.h"

namespace dovrik::computer::acts {

// ComputerOpen with a `workspace_file`, or ComputerSee with a `from`, that is a text not empty once trimmed.
bool act_uses_workspace_file(const Act& act);
bool is_relay_act(const Act& act);
bool is_upload_act(const Act& act);

}  // namespace dovrik::computer::acts
