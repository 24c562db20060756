#pragma once
// The installer of an update: the package in a private folder of its own under the temporary folder, mode 0700,
// started with an argument vector.
#include <filesystem>

#include "platform/update_installer.h"

namespace dovrik::platform::host {

class PrivateFileInstaller final : public UpdateInstaller {
 public:
  // `temporary`: where the private folder is made; empty: the system's temporary folder.
  explicit PrivateFileInstaller(std::filesystem::path temporary = {}) : temporary_(std::move(temporary)) {}
  std::expected<void, std::string> start(std::string_view package, const std::vector<std::string>& args) override;

 private:
  std::filesystem::path temporary_;
};

}  // namespace dovrik::platform::host
