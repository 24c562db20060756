#pragma once
// Saving a file of the workspace on this computer.
#include "computer/road/act_row.h"

namespace dovrik::computer::save {

road::ActRows rows();

}  // namespace dovrik::computer::save
