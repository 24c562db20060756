#include "platform/host/file_manager.h"

#include "base/encoding.h"
#include "shell/host/process.h"

namespace dovrik::platform::host {
namespace {

// Every character but the unreserved ones is escaped, so the URI is also a safe GVariant string.
std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const auto& part : path.lexically_normal()) {
    if (part == "/" || part.empty()) continue;
    uri += '/';
    uri += base::percent_encode_segment(part.native());
  }
  return uri;
}

std::expected<int, std::string> run(const std::vector<std::string>& argv) {
  auto child = shell::host::spawn_child(argv, false);
  if (!child) return std::unexpected(child.error());
  return shell::host::wait_child(child->pid);
}

}  // namespace

std::expected<void, std::string> HostFileManager::show_item(const std::filesystem::path& item) {
  if (auto gdbus = shell::host::find_program("gdbus")) {
    auto code = run({gdbus->string(), "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                     "--object-path", "/org/freedesktop/FileManager1", "--method",
                     "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(item) + "']", ""});
    if (code && *code == 0) return {};
  }
  return open_folder(item.parent_path());
}

std::expected<void, std::string> HostFileManager::open_folder(const std::filesystem::path& folder) {
  auto opener = shell::host::find_program("xdg-open");
  if (!opener) return std::unexpected(std::string("xdg-open is not on this computer"));
  auto code = run({opener->string(), folder.string()});
  if (!code) return std::unexpected(code.error());
  return {};
}

}  // namespace dovrik::platform::host
