#include "platform/host/launcher.h"

namespace dovrik::platform::host {
namespace {

constexpr const char* kNoWindowsPrograms = "this computer runs no Windows installers";

}  // namespace

std::expected<void, std::string> NoWindowsInstallers::open_installer(const std::filesystem::path&) {
  return std::unexpected(kNoWindowsPrograms);
}

std::expected<void, std::string> NoWindowsInstallers::start_uninstaller(const std::vector<std::string>&) {
  return std::unexpected(kNoWindowsPrograms);
}

}  // namespace dovrik::platform::host
