#pragma once
// The desktop's file manager, asked to open a folder (an item shown selected is the FileBrowser's).
#include <expected>
#include <filesystem>
#include <string>

namespace dovrik::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Waits until the file manager took the request; the system's text when it could not be asked.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace dovrik::platform
