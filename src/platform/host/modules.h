#pragma once
// Services whose libraries are large live in modules beside the program, loaded at their first use, so that a
// start does not load those libraries.
#include <expected>
#include <string>
#include <string_view>

namespace dovrik::platform::host {

// The entry named `entry` of the module file `file` found beside the program; the module stays loaded for the
// run. On failure, why, naming the module as `what` ("the pictures module").
std::expected<void*, std::string> module_entry(const char* file, const char* entry, std::string_view what);

}  // namespace dovrik::platform::host
