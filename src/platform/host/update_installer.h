#pragma once
// The installer of an update: the package in a work folder of its own, mode 0700, started with an argument
// vector. The folder stays while the installer runs; the next start removes it.
#include <memory>

#include "base/refusal.h"
#include "platform/update_installer.h"
#include "platform/work_folders.h"

namespace dovrik::platform::host {

class PrivateFileInstaller final : public UpdateInstaller {
 public:
  explicit PrivateFileInstaller(std::shared_ptr<const WorkFolders> work) : work_(std::move(work)) {}
  std::expected<void, base::Refusal> start(std::string_view package, const std::vector<std::string>& args) override;

 private:
  std::shared_ptr<const WorkFolders> work_;
};

}  // namespace dovrik::platform::host
