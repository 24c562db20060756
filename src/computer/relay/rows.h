#pragma once
// The relay to a server on the member's network.
#include "computer/road/act_row.h"

namespace dovrik::computer::relay {

road::ActRows rows();

}  // namespace dovrik::computer::relay
