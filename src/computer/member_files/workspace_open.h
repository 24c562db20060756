#pragma once
// ComputerOpen of a workspace file: found in its place's folder on this computer, then opened as a file of this
// computer is.
#include "base/json.h"
#include "computer/road/act_row.h"

namespace dovrik::computer::member_files {

// `open_local` is the ordinary ComputerOpen, run on the act rewritten with the local path.
base::Json open_workspace_file(road::ActContext& c, const road::ActHandler& open_local);

}  // namespace dovrik::computer::member_files
