#pragma once
// Fakes of the file information and running-apps services.
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_info.h"
#include "platform/running_apps.h"

namespace dovrik::testing {

// This machine's own answers, with items a test marks hidden or makes unreachable.
class FakeFileInformation final : public platform::FileInformation {
 public:
  std::optional<platform::FileInfo> info(const std::filesystem::path& path, bool follow_links) const override;
  std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) const override;

  void mark_hidden(const std::filesystem::path& path);
  // Its canonical form, and that of everything in it, cannot be had, as on a drive that is not there.
  void make_unreachable(const std::filesystem::path& path);
  std::size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> hidden_, unreachable_;
  mutable std::size_t calls_ = 0;
};

class FakeRunningApps final : public platform::RunningApps {
 public:
  std::vector<platform::RunningApp> list() const override;
  void set(std::vector<platform::RunningApp> apps);

 private:
  mutable std::mutex mutex_;
  std::vector<platform::RunningApp> apps_;
};

}  // namespace dovrik::testing
