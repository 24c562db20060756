#pragma once
// The file manager's call on the session bus, through GIO, in a module of its own: the program loads GIO at the
// first folder it shows, not at every start.
#include <filesystem>
#include <string>

namespace dovrik::platform::host {

// Asks the file manager on the bus at `address` to show `item` (`method`: ShowItems or ShowFolders); false when
// none answers there.
bool show_over_bus(const std::string& address, const char* method, const std::filesystem::path& item);

inline constexpr const char* kBusModuleEntry = "dovrik_show_over_bus";
inline constexpr const char* kBusModuleFile = "dovrik-bus.so";
using BusModuleEntry = bool (*)(const std::string& address, const char* method, const std::filesystem::path& item);

}  // namespace dovrik::platform::host
