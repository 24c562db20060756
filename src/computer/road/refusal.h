#pragma once
#include "base/refusal.h"

namespace dovrik::computer::road {

using base::is_reason_word;
using base::kUnitSeparator;
using base::Refusal;
using base::split_status_text;
using base::SplitStatus;
using base::status_text;

}  // namespace dovrik::computer::road
