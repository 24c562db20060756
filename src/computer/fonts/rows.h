#pragma once
// The member's font acts.
#include "computer/road/act_row.h"

namespace dovrik::computer::fonts {

road::ActRows rows();

}  // namespace dovrik::computer::fonts
