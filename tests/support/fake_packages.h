/*
 * Holds a list of packaged applications in memory and lets callers list them or remove them by
 * package. A successful removal changes what the next listing returns, and a failure set by the
 * test makes removals refuse. One mutex guards the list, the record of removals and the failure
 * text.
 */
#pragma once
// A package system that lists the applications a test gives it and records what it was asked to remove.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installed_packages.h"

namespace dovrik::testing {

class FakePackageSystem final : public platform::PackageSystem {
 public:
  explicit FakePackageSystem(std::vector<platform::PackagedApp> apps = {}) : apps_(std::move(apps)) {}

  std::vector<platform::PackagedApp> applications() const override {
    std::lock_guard lock(mutex_);
    return apps_;
  }
  std::expected<void, base::Refusal> remove(std::string_view package) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so removed() also holds refused attempts.
    removed_.emplace_back(package);
    if (failure_) return std::unexpected(base::Refusal(*failure_));
    // Drops each application of that package; an unknown package drops none and still succeeds.
    std::erase_if(apps_, [&](const platform::PackagedApp& app) { return app.package == package; });
    return {};
  }

  void fail_with(std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::PackagedApp> apps_;
  std::vector<std::string> removed_;
  std::optional<std::string> failure_;
};

}  // namespace dovrik::testing
