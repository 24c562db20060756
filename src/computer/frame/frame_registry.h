#pragma once
// The agent turns working in apps, and the apps in which the member has paused them.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace dovrik::computer::frame {

class FrameRegistry;

// An act's hold on its turn's working session; letting it go releases it.
class FrameClaim {
 public:
  FrameClaim() = default;
  FrameClaim(FrameClaim&& other) noexcept;
  FrameClaim& operator=(FrameClaim&& other) noexcept;
  FrameClaim(const FrameClaim&) = delete;
  FrameClaim& operator=(const FrameClaim&) = delete;
  ~FrameClaim();

  bool held() const { return registry_ != nullptr; }
  const std::string& nonce() const { return nonce_; }

 private:
  friend class FrameRegistry;
  friend void release_frame_claim(FrameClaim& claim);
  FrameClaim(FrameRegistry* registry, std::string nonce) : registry_(registry), nonce_(std::move(nonce)) {}

  FrameRegistry* registry_ = nullptr;
  std::string nonce_;
};

// Releasing twice, or a claim already let go, does nothing.
void release_frame_claim(FrameClaim& claim);

// Lives as long as every claim it gave.
class FrameRegistry {
 public:
  static constexpr std::chrono::seconds kPausedWait{25};

  explicit FrameRegistry(base::Clock& clock) : clock_(clock) {}
  FrameRegistry(const FrameRegistry&) = delete;
  FrameRegistry& operator=(const FrameRegistry&) = delete;

  // Registers the turn as working in the process; while the member has paused that process, waits
  // for Continue at most kPausedWait. Nothing when the process is still paused.
  std::optional<FrameClaim> claim_app_for_agent(std::string_view nonce, std::string_view by, std::uint32_t pid,
                                                bool foreground, std::stop_token stop = {});

  // The turns the last poll still names. With nothing, nothing changes; the others end, and go at
  // once when no act holds them.
  void keep_working_sessions(std::optional<std::vector<std::string>> nonces);
  // The processes the working sessions are on, ascending, without repeats.
  std::vector<std::uint32_t> working_processes() const;

  // The member took the app over, and pressed Continue on it.
  void pause_process(std::uint32_t pid);
  void continue_process(std::uint32_t pid);
  bool is_paused(std::uint32_t pid) const;

  // This program is about to bring, or just brought, a window to the front.
  void note_own_activation();
  std::optional<base::Clock::TimePoint> last_own_activation() const;

  std::size_t session_count() const;

 private:
  friend void release_frame_claim(FrameClaim& claim);
  void release(const std::string& nonce);

  struct Session {
    std::string by;
    std::uint32_t pid = 0;
    bool foreground = false;
    std::size_t claims = 0;
    bool ended = false;
    base::Clock::TimePoint stamp{};
  };

  base::Clock& clock_;
  // A wait's test takes it under the clock's lock, so the clock is never called while it is held.
  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::set<std::uint32_t> paused_;
  std::optional<base::Clock::TimePoint> own_activation_;
};

}  // namespace dovrik::computer::frame
