#pragma once
#include "base/refusal.h"
#include "platform/launcher.h"

namespace dovrik::platform::host {

// This machine runs no Windows installer or uninstaller: each is answered with that, never started.
class NoWindowsInstallers final : public Launcher {
 public:
  std::expected<void, base::Refusal> open_installer(const std::filesystem::path& installer) override;
  std::expected<void, base::Refusal> start_uninstaller(const std::vector<std::string>& command) override;
};

}  // namespace dovrik::platform::host
