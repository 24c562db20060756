#pragma once
// Removing what an act made, beneath the folder that holds it.
#include <string_view>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

// Removes the entry `name` of `holder` and, for a folder, everything in it, each folder opened through its own
// descriptor beneath the last; a link is removed itself and never followed. The first failure, with as much
// removed as could be.
std::error_code remove_tree(platform::OpenFolder& holder, std::string_view name);

}  // namespace dovrik::computer::files
