#pragma once
// The acts on the programs installed on this computer.
#include "computer/road/act_row.h"

namespace dovrik::computer::programs {

road::ActRows rows();

}  // namespace dovrik::computer::programs
