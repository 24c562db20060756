#pragma once
#include <optional>

#include "base/refusal.h"
#include "platform/file_browser.h"

namespace dovrik::platform::host {

inline constexpr std::string_view kNoFileBrowser =
    "No file browser could be reached on this computer: none answers on the session bus, and xdg-open is not "
    "there to open the folder.";

// The file manager's standard call org.freedesktop.FileManager1.ShowItems on the session bus; when no file
// manager answers there, the item's folder through xdg-open (started with an argument vector, never a shell).
// A folder is opened the same way, through ShowFolders.
class HostFileBrowser final : public FileBrowser {
 public:
  // `bus_address`: the session bus (none: the one this session names); `opener`: the program that opens a
  // folder (found on PATH when it has no "/").
  explicit HostFileBrowser(std::optional<std::string> bus_address = std::nullopt, std::string opener = "xdg-open");
  std::expected<void, base::Refusal> show_item(const std::filesystem::path& item) override;
  std::expected<void, base::Refusal> open_folder(const std::filesystem::path& folder) override;

 private:
  std::optional<std::string> bus_address_;
  std::string opener_;
};

// The address of this session's bus: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in $XDG_RUNTIME_DIR.
std::optional<std::string> session_bus_address();

}  // namespace dovrik::platform::host
