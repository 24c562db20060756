#pragma once
// A started program whose end can be asked without blocking, and which is ended when let go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/refusal.h"
#include "platform/host/programs.h"

namespace dovrik::platform::host {

class WatchedChild {
 public:
  static std::expected<std::unique_ptr<WatchedChild>, base::Refusal> start(const ProgramRun& run);
  ~WatchedChild();
  bool ended() const { return ended_.load(); }
  // Waits for its end until `deadline`, woken by the end itself; answers whether it ended.
  bool wait_ended(std::chrono::steady_clock::time_point deadline);
  // Ends its whole group at once and waits for it.
  void end();
  // Ends its whole group at once without waiting, from any thread.
  void kill() { child_->end_group(true); }

 private:
  explicit WatchedChild(std::unique_ptr<ChildProcess> child);
  std::unique_ptr<ChildProcess> child_;
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable end_seen_;
  std::thread waiter_;
};

}  // namespace dovrik::platform::host
