#pragma once
// The workspace list task: every 30 s (or at once when woken) it asks the server for the member's
// workspaces, keeps workspaces.json in step, brings the places in line and stores their locations.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/json.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/server/requests.h"
#include "computer/share/share_folder.h"

namespace dovrik::computer::finder {

struct FinderState;

inline constexpr std::chrono::seconds kFinderPassWait{30};
inline constexpr std::chrono::seconds kWorkspacesTimeout{45};


// One pass; `share_folder` is none while the share folder is not set up.
void finder_pass(base::Runtime& runtime, Computer& computer, FinderState& state,
                 const std::shared_ptr<share::ShareFolder>& share_folder, const server::Client& client);

// Passes until `stop`, each followed by the wait that the state's wake ends early.
void run_finder_task(base::Runtime& runtime, std::shared_ptr<Computer> computer, std::shared_ptr<FinderState> state,
                     std::shared_ptr<share::ShareFolder> share_folder, std::stop_token stop);

}  // namespace dovrik::computer::finder
