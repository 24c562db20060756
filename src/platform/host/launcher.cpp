/*
 * Refuses both requests with one shared sentence and ignores their arguments, so the caller gets a
 * reason it can show and no process is ever started.
 */
#include "platform/host/launcher.h"

#include "base/refusal.h"

namespace dovrik::platform::host {
namespace {

constexpr const char* kNoWindowsPrograms = "this computer runs no Windows installers";

}  // namespace

std::expected<void, base::Refusal> NoWindowsInstallers::open_installer(const std::filesystem::path&) {
  return std::unexpected(base::Refusal(kNoWindowsPrograms));
}

std::expected<void, base::Refusal> NoWindowsInstallers::start_uninstaller(const std::vector<std::string>&) {
  return std::unexpected(base::Refusal(kNoWindowsPrograms));
}

}  // namespace dovrik::platform::host
