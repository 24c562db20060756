#pragma once
#include <string_view>

namespace dovrik::base {
// One line to the standard error stream as "[prefix] text". Never waits: a line the stream cannot take in time
// is left out and counted. Never pass a secret.
void log_line(std::string_view prefix, std::string_view text);
}  // namespace dovrik::base
