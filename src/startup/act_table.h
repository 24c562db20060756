#pragma once
// The one act table of the program: every family's rows.
#include "computer/executor/act_table.h"

namespace dovrik::startup {

const computer::executor::ActTable& act_table();

}  // namespace dovrik::startup
