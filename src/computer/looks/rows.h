#pragma once
// The looks: a file, a slide or an app's window as the agent sees it.
#include "computer/road/act_row.h"

namespace dovrik::computer::looks {

road::ActRows rows();

}  // namespace dovrik::computer::looks
