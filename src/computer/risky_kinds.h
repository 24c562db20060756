#pragma once
#include <string_view>

namespace dovrik::computer {

// Whether opening a file of this kind (its extension without the dot, any case) runs, installs or
// unpacks something. The whole kind is compared; nothing is trimmed.
bool is_risky_kind(std::string_view kind);

}  // namespace dovrik::computer
