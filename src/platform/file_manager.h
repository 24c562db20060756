#pragma once
// The desktop's file manager: an item shown selected in its folder, or a folder opened.
#include <expected>
#include <filesystem>
#include <string>

namespace dovrik::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Waits until the file manager took the request; the system's text when it could not be asked.
  virtual std::expected<void, std::string> show_item(const std::filesystem::path& item) = 0;
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace dovrik::platform
