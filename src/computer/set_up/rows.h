#pragma once
// Setting up this computer for dovrik.
#include "computer/road/act_row.h"

namespace dovrik::computer::set_up {

road::ActRows rows();

}  // namespace dovrik::computer::set_up
