/*
 * Both calls check the same refusal under one mutex before noting the path, so a refused request
 * leaves no trace in either list.
 */
#pragma once
// A file browser that notes the items and folders it was asked to show, or refuses with a sentence a test sets.
#include <mutex>
#include <optional>
#include <vector>

#include "base/refusal.h"
#include "platform/file_browser.h"

namespace dovrik::testing {

class FakeFileBrowser final : public platform::FileBrowser {
 public:
  std::expected<void, base::Refusal> show_item(const std::filesystem::path& item) override {
    std::lock_guard lock(mutex_);
    if (refusal_) return std::unexpected(base::Refusal(*refusal_));
    shown_.push_back(item);
    return {};
  }
  std::expected<void, base::Refusal> open_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    if (refusal_) return std::unexpected(base::Refusal(*refusal_));
    folders_.push_back(folder);
    return {};
  }
  // Once set, the sentence refuses items and folders alike for the rest of the object's life, as
  // nothing clears it; paths noted earlier stay.
  void refuse(std::string sentence) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(sentence);
  }
  // Returns a copy in the order of the calls, repeats included, so it can be read while other
  // threads go on asking.
  std::vector<std::filesystem::path> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::filesystem::path> folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<std::filesystem::path> shown_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace dovrik::testing
