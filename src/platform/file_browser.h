#pragma once
// The desktop's file browser, asked to show one item selected in its folder.
#include <expected>
#include <filesystem>
#include <string>

namespace dovrik::platform {

class FileBrowser {
 public:
  virtual ~FileBrowser() = default;
  // Nothing when the browser was asked to show it; otherwise why it could not be.
  virtual std::expected<void, std::string> show_item(const std::filesystem::path& item) = 0;
};

}  // namespace dovrik::platform
