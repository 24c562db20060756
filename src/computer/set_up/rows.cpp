#include "computer/set_up/rows.h"

#include "computer/road/gates.h"

namespace dovrik::computer::set_up {

// Not built on this computer yet.
road::ActRows rows() { return {{.name = "ComputerSetUp", .handler = road::not_reached, .runs_on = road::RunsOn::task}}; }

}  // namespace dovrik::computer::set_up
