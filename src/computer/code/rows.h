#pragma once
// The coding agent's acts.
#include "computer/road/act_row.h"

namespace dovrik::computer::code {

road::ActRows rows();

}  // namespace dovrik::computer::code
