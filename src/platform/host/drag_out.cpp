/*
 * Answers every request with no value, whatever paths it is given.
 */
#include "platform/host/drag_out.h"

namespace dovrik::platform::host {

std::optional<std::string> HostDragOut::drag_files_out(const std::vector<std::filesystem::path>&) {
  return std::nullopt;
}

}  // namespace dovrik::platform::host
