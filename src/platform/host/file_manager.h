#pragma once
#include "platform/file_manager.h"

namespace dovrik::platform::host {

// The folder through xdg-open.
class HostFileManager final : public FileManager {
 public:
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
};

}  // namespace dovrik::platform::host
