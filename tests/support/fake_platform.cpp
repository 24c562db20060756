/*
 * Answers file questions from the real host and then bends the answers for paths a test has
 * marked, and serves a list of running apps that the test sets. Marks, app lists and the call
 * counter are read and written under a mutex, while the host's file system is asked outside it.
 */
#include "support/fake_platform.h"

#include "computer/path_text.h"
#include "platform/host/file_info.h"

namespace dovrik::testing {

std::optional<platform::FileInfo> FakeFileInformation::info(const std::filesystem::path& path,
                                                            bool follow_links) const {
  auto out = platform::host::HostFileInformation().info(path, follow_links);
  std::lock_guard lock(mutex_);
  ++calls_;
  // The path must equal the marked one exactly, and an item the host does not find stays not
  // found.
  if (out && hidden_.contains(path)) out->hidden = true;
  return out;
}

std::expected<std::filesystem::path, std::error_code> FakeFileInformation::canonical(
    const std::filesystem::path& path) const {
  {
    // This inner scope ends the lock before the host is asked. The call is counted even when the
    // path turns out to be unreachable.
    std::lock_guard lock(mutex_);
    ++calls_;
    for (const auto& gone : unreachable_)
      if (computer::path_starts_with(path.native(), gone.native())) return std::unexpected(std::make_error_code(std::errc::no_such_device));
  }
  return platform::host::HostFileInformation().canonical(path);
}

void FakeFileInformation::mark_hidden(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  hidden_.insert(path);
}

void FakeFileInformation::make_unreachable(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  unreachable_.insert(path);
}

std::size_t FakeFileInformation::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<platform::RunningApp> FakeRunningApps::list() const {
  std::lock_guard lock(mutex_);
  return apps_;
}

void FakeRunningApps::set(std::vector<platform::RunningApp> apps) {
  std::lock_guard lock(mutex_);
  apps_ = std::move(apps);
}

}  // namespace dovrik::testing
