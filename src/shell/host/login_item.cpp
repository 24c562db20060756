/*
 * Keeps the start at login as one desktop entry file in the autostart folder. The entry's presence
 * is the whole state: enabling writes it, disabling removes it, and the query looks at the file's
 * type without reading its text.
 */
#include "shell/host/login_item.h"

#include "base/refusal.h"
#include "base/text.h"
#include "platform/host/send_to_entry.h"

namespace dovrik::shell::host {
namespace fs = std::filesystem;

std::expected<bool, base::Refusal> XdgLoginItem::enabled() const {
  if (autostart_.empty()) return std::unexpected(base::Refusal("no autostart folder on this computer"));
  std::error_code error;
  // The link itself is examined, not its target, so a symbolic link or a folder of this name
  // counts as not enabled.
  auto status = fs::symlink_status(autostart_ / kLoginEntryName, error);
  // Tested before the error, because a missing entry may set the error code too and is an answer
  // here, not a failure.
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return std::unexpected(base::Refusal(error.message()));
  return status.type() == fs::file_type::regular;
}

std::expected<void, base::Refusal> XdgLoginItem::enable(const std::vector<std::string>& args) {
  if (autostart_.empty()) return std::unexpected(base::Refusal("no autostart folder on this computer"));
  std::string exec = platform::host::quoted_exec_argument(program_.native());
  for (const auto& a : args) exec += " " + platform::host::quoted_exec_argument(a);
  // A line break in the path or an argument would end the Exec line and let the rest pass for
  // another key.
  if (!base::is_valid_utf8(exec) || platform::host::has_control_character(exec))
    return std::unexpected(base::Refusal("the program's path cannot stand in a desktop entry"));
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=dovrik\n";
  text += "Comment=Starts dovrik in the system tray\n";
  text += "Exec=" + exec + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  std::error_code error;
  fs::create_directories(autostart_, error);
  if (error) return std::unexpected(base::Refusal(error.message()));
  return platform::host::lay_file_whole(autostart_, kLoginEntryName, text, 0644);
}

std::expected<void, base::Refusal> XdgLoginItem::disable() {
  if (autostart_.empty()) return std::unexpected(base::Refusal("no autostart folder on this computer"));
  std::error_code error;
  // Removing an entry that is not there sets no error, so disabling twice succeeds.
  fs::remove(autostart_ / kLoginEntryName, error);
  if (error) return std::unexpected(base::Refusal(error.message()));
  return {};
}

}  // namespace dovrik::shell::host
