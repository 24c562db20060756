#pragma once
// The printers' acts.
#include "computer/road/act_row.h"

namespace dovrik::computer::printers {

road::ActRows rows();

}  // namespace dovrik::computer::printers
