#pragma once
#include <string_view>

namespace dovrik::platform {
class InstalledApps;
}

namespace dovrik::computer {

// Whether opening a file of this kind (its extension without the dot, any case) runs, installs or
// unpacks something. The whole kind is compared; nothing is trimmed.
bool is_risky_kind(std::string_view kind);

// Beside the risky kinds, the kinds that run or install something on this system (its scripts and
// launchers), as the installed apps tell; `apps` may be absent.
bool opens_risky_kind(const platform::InstalledApps* apps, std::string_view kind);

}  // namespace dovrik::computer
