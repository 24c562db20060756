#pragma once
// Starting and waiting for the small outside programs of the shell (zenity, openers).
#include "platform/host/programs.h"

namespace dovrik::shell::host {

using platform::host::Child;
using platform::host::spawn_child;

inline std::optional<std::filesystem::path> find_program(std::string_view name) {
  return platform::host::find_on_path(name);
}

}  // namespace dovrik::shell::host
