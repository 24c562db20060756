/*
 * Records each request to lay an entry and answers with success or with a failure the test has
 * set. The folder it reports is also the test's choice and may be none. One mutex guards all of
 * it, so the code under test may call from another thread while the test reads copies.
 */
#pragma once
// A fake of the Send To entry: a folder a test sets, an outcome it picks, and every entry laid recorded.
#include <mutex>
#include <thread>
#include <vector>

#include "base/refusal.h"
#include "platform/send_to_entry.h"

namespace dovrik::testing {

class FakeSendToEntry final : public platform::SendToEntry {
 public:
  struct Laid {
    std::filesystem::path program, folder;
    // The thread that called lay_entry, so a test can check where the work ran.
    std::thread::id thread;
  };

  std::optional<std::filesystem::path> entry_folder() const override {
    std::lock_guard lock(mutex_);
    return folder_;
  }
  std::expected<void, base::Refusal> lay_entry(const std::filesystem::path& program,
                                               const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so laid() includes refused attempts.
    laid_.push_back({program, folder, std::this_thread::get_id()});
    if (failure_) return std::unexpected(base::Refusal(*failure_));
    return {};
  }

  void set_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
  }
  // The failure lasts until it is replaced; passing nullopt makes lay_entry succeed again.
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<Laid> laid() const {
    std::lock_guard lock(mutex_);
    return laid_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::string> failure_;
  std::vector<Laid> laid_;
};

}  // namespace dovrik::testing
