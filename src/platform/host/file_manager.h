#pragma once
#include "platform/file_manager.h"

namespace dovrik::platform::host {

// The file manager's D-Bus call org.freedesktop.FileManager1.ShowItems on the session bus; where no file
// manager answers it, the item's folder through xdg-open.
class HostFileManager final : public FileManager {
 public:
  std::expected<void, std::string> show_item(const std::filesystem::path& item) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
};

}  // namespace dovrik::platform::host
