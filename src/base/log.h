#pragma once
#include <string_view>

namespace dovrik::base {
// One line to the standard error stream as "[prefix] text". Never pass a secret.
void log_line(std::string_view prefix, std::string_view text);
}  // namespace dovrik::base
