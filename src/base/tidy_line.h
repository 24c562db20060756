#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace dovrik::base {

// One line for a notice: control characters become spaces, runs of white space one space, none at either end;
// past `limit` characters (scalar values) it is cut to limit - 1, trimmed at its end, and given "\u2026".
std::string tidy_line(std::string_view utf8, std::size_t limit);

}  // namespace dovrik::base
