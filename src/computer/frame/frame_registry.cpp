#include "computer/frame/frame_registry.h"

#include <algorithm>
#include <utility>

namespace dovrik::computer::frame {

FrameClaim::FrameClaim(FrameClaim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), nonce_(std::move(other.nonce_)) {}

FrameClaim& FrameClaim::operator=(FrameClaim&& other) noexcept {
  if (this != &other) {
    release_frame_claim(*this);
    registry_ = std::exchange(other.registry_, nullptr);
    nonce_ = std::move(other.nonce_);
  }
  return *this;
}

FrameClaim::~FrameClaim() { release_frame_claim(*this); }

void release_frame_claim(FrameClaim& claim) {
  FrameRegistry* registry = std::exchange(claim.registry_, nullptr);
  if (registry != nullptr) registry->release(claim.nonce_);
}

std::optional<FrameClaim> FrameRegistry::claim_app_for_agent(std::string_view nonce, std::string_view by,
                                                             std::uint32_t pid, bool foreground,
                                                             std::stop_token stop) {
  std::string key(nonce);
  bool made = false;
  auto now = clock_.now();
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = sessions_.try_emplace(key);
    made = inserted;
    Session& s = it->second;
    s.by = std::string(by);
    s.pid = pid;
    s.foreground = foreground;
    s.ended = false;
    s.stamp = now;
  }
  auto running = [&] {
    std::lock_guard lock(mutex_);
    return !paused_.contains(pid);
  };
  bool free = clock_.wait_for(kPausedWait, running, stop);
  now = clock_.now();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (!free) {
    // A turn that only this claim brought in leaves with it.
    if (made && it != sessions_.end() && it->second.claims == 0) sessions_.erase(it);
    return std::nullopt;
  }
  if (it == sessions_.end()) it = sessions_.try_emplace(key, Session{std::string(by), pid, foreground}).first;
  ++it->second.claims;
  it->second.stamp = now;
  return FrameClaim(this, std::move(key));
}

void FrameRegistry::release(const std::string& nonce) {
  auto now = clock_.now();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(nonce);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  if (s.claims > 0) --s.claims;
  s.stamp = now;
  if (s.ended && s.claims == 0) sessions_.erase(it);
}

void FrameRegistry::keep_working_sessions(std::optional<std::vector<std::string>> nonces) {
  if (!nonces) return;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      bool live = std::find(nonces->begin(), nonces->end(), it->first) != nonces->end();
      if (live) {
        ++it;
        continue;
      }
      it->second.ended = true;
      if (it->second.claims == 0) it = sessions_.erase(it);
      else ++it;
    }
  }
  clock_.notify();
}

std::vector<std::uint32_t> FrameRegistry::working_processes() const {
  std::vector<std::uint32_t> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [nonce, s] : sessions_) out.push_back(s.pid);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void FrameRegistry::pause_process(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  paused_.insert(pid);
}

void FrameRegistry::continue_process(std::uint32_t pid) {
  {
    std::lock_guard lock(mutex_);
    paused_.erase(pid);
  }
  clock_.notify();
}

bool FrameRegistry::is_paused(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  return paused_.contains(pid);
}

void FrameRegistry::note_own_activation() {
  auto now = clock_.now();
  std::lock_guard lock(mutex_);
  own_activation_ = now;
}

std::optional<base::Clock::TimePoint> FrameRegistry::last_own_activation() const {
  std::lock_guard lock(mutex_);
  return own_activation_;
}

std::size_t FrameRegistry::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace dovrik::computer::frame
