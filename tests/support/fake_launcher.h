/*
 * Each call is noted before the set failure is looked at, so a test can see what was attempted
 * even when the launcher reported an error.
 */
#pragma once
// A launcher that records what it was asked to open or start, and answers as a test sets it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/launcher.h"

namespace dovrik::testing {

class FakeLauncher final : public platform::Launcher {
 public:
  std::expected<void, base::Refusal> open_installer(const std::filesystem::path& installer) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(installer);
    if (failure_) return std::unexpected(base::Refusal(*failure_));
    return {};
  }
  // The command is kept as its separate arguments, so a test can check how they were split;
  // nothing is started.
  std::expected<void, base::Refusal> start_uninstaller(const std::vector<std::string>& command) override {
    std::lock_guard lock(mutex_);
    started_.push_back(command);
    if (failure_) return std::unexpected(base::Refusal(*failure_));
    return {};
  }
  // Applies to installers and uninstallers alike from the next call on, and stays in force, since
  // nothing resets it.
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::vector<std::string>> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::filesystem::path> opened_;
  std::vector<std::vector<std::string>> started_;
};

}  // namespace dovrik::testing
