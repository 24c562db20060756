#pragma once
// The agent turns working in apps, the apps in which the member has taken over, and the member's Continue and
// Stop from the working frame.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// One drawn session: the latest on its app.
struct FrameView {
  std::string nonce;
  std::string by;
  std::uint32_t process = 0;
  bool paused = false;
  bool operator==(const FrameView&) const = default;
};

// The agent's name as the pill shows it: single blanks, "Your agent" when empty, 40 characters at most.
std::string normalise_by(std::string_view by);

// Lives as long as every claim it gave.
class FrameRegistry {
 public:
  static constexpr std::chrono::seconds kPausedWait{25};
  static constexpr std::chrono::seconds kOwnActivation{3};
  static constexpr std::chrono::seconds kPollSilence{90};
  static constexpr std::chrono::seconds kIdleSession{20};
  static constexpr std::size_t kStoppedKept = 32;
  static constexpr std::size_t kToldUnframedKept = 64;

  explicit FrameRegistry(base::Clock& clock) : clock_(clock) {}
  FrameRegistry(const FrameRegistry&) = delete;
  FrameRegistry& operator=(const FrameRegistry&) = delete;

  // A working note of the poll: registers the turn in the process and lets its claim go at once. False when the
  // member stopped that turn.
  bool show_agent_working(std::string_view nonce, std::string_view by, std::uint32_t pid, bool foreground);
  // The paused gate: registers the turn in the process; while the member holds the process, waits for Continue
  // at most kPausedWait (the first gate after a pause only), or until `stop`. Nothing when still paused.
  std::optional<FrameClaim> claim_app_for_agent(std::string_view nonce, std::string_view by, std::uint32_t pid,
                                                bool foreground, std::stop_token stop = {});

  // The turns the last poll still names. With nothing, nothing changes; the others end, and go at once when
  // no act holds them.
  void keep_working_sessions(std::optional<std::vector<std::string>> nonces);
  // The window in front now belongs to `pid`.
  void note_foreground(std::uint32_t pid);
  // This program is about to bring, or just brought, a window to the front.
  void note_own_activation();
  std::optional<base::Clock::TimePoint> last_own_activation() const;

  // The processes the member took over from a turn, ascending, without repeats.
  std::vector<std::uint32_t> working_processes() const;
  // The member pressed Stop (true) or Continue on the frame of `nonce`.
  void press_frame_button(std::string_view nonce, bool stop);
  // What the frame draws now, after dropping idle turns when the poll has been silent; by nonce.
  std::vector<FrameView> frames_to_draw();

  // The member took the app over themselves, and pressed Continue on every turn in it.
  void pause_process(std::uint32_t pid);
  void continue_process(std::uint32_t pid);
  bool is_paused(std::uint32_t pid) const;

  // Called with a stopped turn's nonce, outside the lock; the first one set stays.
  void set_stop_hook(std::function<void(std::string)> hook);
  // Called after every change the frame shows.
  void set_frame_waker(std::function<void()> waker);
  // Where the reasons a frame is not drawn go; the program's log until set.
  void set_log(std::function<void(std::string_view line)> log);
  // Logs why a turn's frame is not drawn, once for each reason.
  void tell_unframed(std::string_view why);

  std::size_t session_count() const;

 private:
  friend void release_frame_claim(FrameClaim& claim);
  void release(const std::string& nonce);

  enum class Foreground { cleared, current, continued };
  struct Entry {
    std::string by;
    std::vector<std::uint32_t> paused;
    std::vector<std::uint32_t> told;
    std::optional<base::Clock::TimePoint> released_at;
    std::uint32_t process = 0;
    std::size_t claims = 0;
    std::uint64_t seq = 0;
    bool ended = false;
  };

  // Under mutex_.
  void foreground_bookkeeping(std::uint32_t pid, bool foreground, base::Clock::TimePoint now);
  void note_foreground_change(std::uint32_t pid, base::Clock::TimePoint now, bool by_member_anyway = false);
  bool register_session(const std::string& nonce, std::string_view by, std::uint32_t pid);
  void release_claim(const std::string& nonce, base::Clock::TimePoint now);
  void continue_entry(Entry& entry);
  // Outside mutex_.
  void wake_frame() const;

  base::Clock& clock_;
  // A wait's test takes it under the clock's lock, so the clock is never called while it is held.
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
  std::deque<std::string> stopped_;
  std::optional<base::Clock::TimePoint> own_activation_;
  std::optional<base::Clock::TimePoint> last_poll_;
  std::uint32_t foreground_process_ = 0;
  bool foreground_by_member_ = false;
  Foreground foreground_state_ = Foreground::cleared;
  std::uint64_t next_seq_ = 0;
  std::function<void(std::string)> stop_hook_;
  std::function<void()> waker_;
  std::function<void(std::string_view)> log_;
  std::deque<std::string> told_unframed_;
};

}  // namespace dovrik::computer::frame
