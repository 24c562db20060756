#pragma once
// The office apps' acts; the engine's reads and changes of a file are the member's file acts.
#include "computer/road/act_row.h"

namespace dovrik::computer::office {

road::ActRows rows();

}  // namespace dovrik::computer::office
