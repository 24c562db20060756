/*
 * Shows a folder to the user by running xdg-open on it as a child process.
 */
#include "platform/host/file_manager.h"

#include "shell/host/process.h"

namespace dovrik::platform::host {
std::expected<void, std::string> HostFileManager::open_folder(const std::filesystem::path& folder) {
  auto opener = shell::host::find_program("xdg-open");
  if (!opener) return std::unexpected(std::string("xdg-open is not on this computer"));
  auto child = shell::host::spawn_child({opener->string(), folder.string()}, false);
  if (!child) return std::unexpected(child.error());
  // An ended child stays in the process table until it is waited for.
  shell::host::wait_child(child->pid);
  return {};
}

}  // namespace dovrik::platform::host
