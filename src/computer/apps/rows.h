#pragma once
// The acts on the member's running apps.
#include "computer/road/act_row.h"

namespace dovrik::computer::apps {

road::ActRows rows();

}  // namespace dovrik::computer::apps
