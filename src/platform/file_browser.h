#pragma once
// The desktop's file browser, asked to show one item selected in its folder, or to open a folder.
#include <expected>
#include <filesystem>
#include <string>

#include "base/refusal.h"

namespace dovrik::platform {

class FileBrowser {
 public:
  virtual ~FileBrowser() = default;
  // Nothing when the browser was asked to show it; otherwise why it could not be.
  virtual std::expected<void, base::Refusal> show_item(const std::filesystem::path& item) = 0;
  // Nothing when the browser was asked to open the folder; otherwise why it could not be.
  virtual std::expected<void, base::Refusal> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace dovrik::platform
