#pragma once
// The Recycle Bin and erasing for good.
#include "computer/road/act_row.h"

namespace dovrik::computer::files_for_good {

road::ActRows rows();

}  // namespace dovrik::computer::files_for_good
