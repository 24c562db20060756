#pragma once
// The applications the package system installed, as the desktop's software centre lists them, and their removal
// through the package system, which asks the member first.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

struct PackagedApp {
  std::string name;     // the desktop entry's name
  std::string version;  // the package's
  std::string maker;    // who the package names as its maker; possibly empty
  std::string where;    // the folder of the program the entry starts; possibly empty
  std::string entry;    // the desktop entry's id
  std::string package;  // the name of the package that holds the entry
};

class PackageSystem {
 public:
  virtual ~PackageSystem() = default;
  // One entry per application entry a package holds, in no order; none when the package system cannot be asked.
  virtual std::vector<PackagedApp> applications() const = 0;
  // Removes the installed package of that name once the member allows it; why not, in the system's words, when it
  // was not removed. Blocks until the package system is done.
  virtual std::expected<void, base::Refusal> remove(std::string_view package) = 0;
};

}  // namespace dovrik::platform
