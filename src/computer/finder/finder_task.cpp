/*
 * Turns one snapshot of the settings and at most one fetch of the workspace list into two results:
 * the workspaces file and the locations that readers of FinderState see. The loop makes its first
 * pass at once and uses one client for all passes.
 */
#include "computer/finder/finder_task.h"

#include "computer/finder/finder.h"
#include "computer/finder/places.h"
#include "computer/finder/workspace_calls.h"
#include "computer/server/workspaces.h"
#include "computer/share/workspaces_file.h"

namespace dovrik::computer::finder {

using base::Json;

void finder_pass(base::Runtime& runtime, Computer& computer, FinderState& state,
                 const std::shared_ptr<share::ShareFolder>& share_folder, const server::Client& client) {
  Config config = computer.config_snapshot();
  // Absent lists leave the places, or workspaces.json, as they are.
  std::optional<Json> place_list = Json::array();
  // An empty list and an absent one differ: unpaired or switched off, the places get the empty
  // list, while a failed fetch gives none.
  if (config.pairing && !config.finder_off) place_list = server::fetch_workspaces(client, *config.pairing);
  std::optional<Json> share_list = place_list;
  // Switched off, the places keep the empty list but the share folder still needs the real one.
  if (config.pairing && config.finder_off) share_list = server::fetch_workspaces(client, *config.pairing);
  if (share_list && share_folder)
    share::write_workspaces_file(*computer.platform().writes, *share_folder, *share_list);

  std::vector<Json> locations = runtime
                                    .wait_blocking([places = state.places, place_list] {
                                      return place_locations(places.get(), place_list);
                                    })
                                    .value_or(std::vector<Json>());
  state.replace_locations(std::move(locations));
}

void run_finder_task(base::Runtime& runtime, std::shared_ptr<Computer> computer, std::shared_ptr<FinderState> state,
                     std::shared_ptr<share::ShareFolder> share_folder, std::stop_token stop) {
  server::Client client = place_client(kWorkspacesTimeout, stop);
  while (!stop.stop_requested()) {
    finder_pass(runtime, *computer, *state, share_folder, client);
    // A setting changed during a pass has raised the wake already, so this wait ends at once and
    // another pass picks it up.
    state->wake.wait_for(kFinderPassWait, stop);
  }
}

}  // namespace dovrik::computer::finder
