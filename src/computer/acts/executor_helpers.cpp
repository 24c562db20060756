/*
 * Each test compares the road that road_of gives with one value, so the executor and the table
 * cannot disagree.
 */
#include "computer/acts/executor_helpers.h"

#include "computer/acts/act_table.h"

namespace dovrik::computer::acts {

bool act_uses_workspace_file(const Act& act) { return road_of(act) == ActRoad::workspace_file; }
bool is_relay_act(const Act& act) { return road_of(act) == ActRoad::relay; }
bool is_upload_act(const Act& act) { return road_of(act) == ActRoad::upload; }

}  // namespace dovrik::computer::acts
