#pragma once
// The Recycle Bin and erasing for good.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "computer/road/act_row.h"

namespace dovrik::computer::files_for_good {

// The answer to a restore of an earlier version of a file: the member's files family gives it.
using EarlierVersions = std::function<base::Refusal(const Computer& computer, const std::vector<std::string>& folders,
                                                    std::string_view path)>;

road::ActRows rows(EarlierVersions earlier_versions);

}  // namespace dovrik::computer::files_for_good
