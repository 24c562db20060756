#pragma once
// The package system's service on the system bus (PackageKit), through GIO, in a module of its own: the program
// loads GIO's bus side for it at the first list of programs, not at every start.
#include <string>
#include <utility>
#include <vector>

namespace dovrik::platform::host {

// `address` empty: the system bus. Each call answers false, with why in the system's words, when PackageKit could
// not be asked or did not do it.
struct PackageKitCalls {
  // The installed package (its PackageKit id, "name;version;arch;data") that holds each of `files`, as pairs of
  // file and id; files no installed package holds are left out.
  bool (*owners)(const std::string& address, const std::vector<std::string>& files,
                 std::vector<std::pair<std::string, std::string>>* owned, std::string* why);
  // Removes the installed package of that name, nothing that depends on it; the desktop asks the member first.
  // Waits for the member and the removal, `limit_seconds` at most.
  bool (*remove)(const std::string& address, const std::string& package, int limit_seconds, std::string* why);
};

inline constexpr const char* kPackageKitModuleEntry = "dovrik_package_kit";
inline constexpr const char* kPackageKitModuleFile = "dovrik-package-kit.so";
using PackageKitModuleEntry = const PackageKitCalls* (*)();

const PackageKitCalls& package_kit_calls();

}  // namespace dovrik::platform::host
