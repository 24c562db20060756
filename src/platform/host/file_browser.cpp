#include "platform/host/file_browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/log.h"
#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/bus_call.h"
#include "platform/host/modules.h"
#include "platform/host/programs.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  return find_on_path(name, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

// Through the bus module; false when it cannot be loaded, so the opener is tried.
bool shown_over_bus(const std::string& address, const char* method, const fs::path& item) {
  static const ModuleOnFirstUse<BusModuleEntry> bus(kBusModuleFile, kBusModuleEntry, "the session bus module",
                                                    "folders open through xdg-open");
  const auto& entry = bus.get();
  return entry && (*entry)(address, method, item);
}

// Starts the opener with the folder as its one argument; nothing waits for it, and it is reaped when it ends.
std::expected<void, base::Refusal> start_opener(const fs::path& program, const fs::path& folder) {
  DOVRIK_TRY(child, spawn_child({program.native(), folder.native()}, false));
  return {};
}

}  // namespace

std::optional<std::string> session_bus_address() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named != nullptr && *named != '\0') return std::string(named);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  fs::path socket = fs::path(runtime) / "bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // The socket path goes into an address, where only a few characters stand plain.
  // The D-Bus address form of a value: every byte but letters, digits and -_/. as %XX, which it always allows.
  return "unix:path=" + base::percent_encode(socket.native(), "-_/.");
}

HostFileBrowser::HostFileBrowser(std::optional<std::string> bus_address, std::string opener)
    : bus_address_(std::move(bus_address)), opener_(std::move(opener)) {}

std::expected<void, base::Refusal> HostFileBrowser::show_item(const fs::path& item) {
  std::optional<std::string> address = bus_address_ ? bus_address_ : session_bus_address();
  if (address && shown_over_bus(*address, "ShowItems", item)) return {};
  auto program = find_program(opener_);
  if (!program) return std::unexpected(base::Refusal(kNoFileBrowser));
  return start_opener(*program, item.parent_path());
}

std::expected<void, base::Refusal> HostFileBrowser::open_folder(const fs::path& folder) {
  std::optional<std::string> address = bus_address_ ? bus_address_ : session_bus_address();
  if (address && shown_over_bus(*address, "ShowFolders", folder)) return {};
  auto program = find_program(opener_);
  if (!program) return std::unexpected(base::Refusal(kNoFileBrowser));
  return start_opener(*program, folder);
}

}  // namespace dovrik::platform::host
