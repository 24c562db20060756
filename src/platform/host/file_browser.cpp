#include "platform/host/file_browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/host/process.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr int kCallTimeoutMs = 5000;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// Asks the file manager on the bus (ShowItems or ShowFolders); false when none answers there.
bool show_over_bus(const std::string& address, const char* method, const fs::path& item) {
  GError* raw_error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!bus) return false;
  raw_error = nullptr;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(item.c_str(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!uri) return false;

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      method, g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &raw_error));
  error.reset(raw_error);
  return reply != nullptr;
}

std::optional<fs::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || !dir.starts_with('/')) continue;
    fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Starts the opener with the folder as its one argument; nothing waits for it, and it is reaped when it ends.
std::expected<void, std::string> start_opener(const fs::path& program, const fs::path& folder) {
  auto child = shell::host::spawn_child({program.native(), folder.native()}, false);
  if (!child) return std::unexpected(child.error());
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
  std::unique_ptr<gchar, GFree> escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

HostFileBrowser::HostFileBrowser(std::optional<std::string> bus_address, std::string opener)
    : bus_address_(std::move(bus_address)), opener_(std::move(opener)) {}

std::expected<void, std::string> HostFileBrowser::show_item(const fs::path& item) {
  std::optional<std::string> address = bus_address_ ? bus_address_ : session_bus_address();
  if (address && show_over_bus(*address, "ShowItems", item)) return {};
  auto program = find_program(opener_);
  if (!program) return std::unexpected(std::string(kNoFileBrowser));
  return start_opener(*program, item.parent_path());
}

std::expected<void, std::string> HostFileBrowser::open_folder(const fs::path& folder) {
  std::optional<std::string> address = bus_address_ ? bus_address_ : session_bus_address();
  if (address && show_over_bus(*address, "ShowFolders", folder)) return {};
  auto program = find_program(opener_);
  if (!program) return std::unexpected(std::string(kNoFileBrowser));
  return start_opener(*program, folder);
}

}  // namespace dovrik::platform::host
