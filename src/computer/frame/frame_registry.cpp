/*
 * Keeps one session for each turn's nonce, all under one mutex: the process it works in, how many
 * claims acts hold on it, and the processes in which the member has paused it. Foreground reports
 * and pause_process fill the paused lists; claim_app_for_agent waits on the clock until Continue,
 * Stop, a new poll list or its deadline changes the outcome. A session goes when it is stopped,
 * when the poll has ended it and no claim is left, or when it idles while the poll is silent. The
 * waker, stop hook and logger are copied under the mutex and called after it is let go, so they
 * may call back into the registry.
 */
#include "computer/frame/frame_registry.h"

#include <algorithm>
#include <utility>

#include <unicode/utf8.h>

#include "base/log.h"
#include "base/unicode.h"

namespace dovrik::computer::frame {
namespace {

constexpr std::size_t kByCharacters = 40;

void add_once(std::vector<std::uint32_t>& list, std::uint32_t pid) {
  if (std::find(list.begin(), list.end(), pid) == list.end()) list.push_back(pid);
}

bool holds(const std::vector<std::uint32_t>& list, std::uint32_t pid) {
  return std::find(list.begin(), list.end(), pid) != list.end();
}

}  // namespace

// Emptying the other's registry_ is what hands the claim over: its destructor then releases
// nothing, and the count drops once.
FrameClaim::FrameClaim(FrameClaim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), nonce_(std::move(other.nonce_)) {}

FrameClaim& FrameClaim::operator=(FrameClaim&& other) noexcept {
  if (this != &other) {
    // The claim held until now is released first, or its session would keep a count that nothing
    // lowers.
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

// Splits at Unicode white space and joins the words with single blanks, so "  Ada \t Bot " becomes
// "Ada Bot". The result is never empty.
std::string normalise_by(std::string_view by) {
  std::vector<std::string> words(1);
  std::int32_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(by.data());
  const auto length = static_cast<std::int32_t>(by.size());
  while (i < length) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative c for ill-formed bytes; they are kept as part of the word and not
    // tested as white space.
    if (c >= 0 && base::is_white_space(c)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().append(by.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  std::string joined;
  for (const auto& word : words)
    if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
  if (joined.empty()) return "Your agent";
  std::size_t characters = 0, cut = joined.size();
  for (std::size_t at = 0; at < joined.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted and
    // the cut never falls inside a character.
    if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
    // Marks where the 40th character starts. A name of 40 characters is returned whole; one of 41
    // keeps its first 39 and gains the ellipsis, which makes 40 again.
    if (characters == kByCharacters - 1) cut = at;
    ++characters;
  }
  if (characters <= kByCharacters) return joined;
  return joined.substr(0, cut) + "…";
}

void FrameRegistry::set_stop_hook(std::function<void(std::string)> hook) {
  std::lock_guard lock(mutex_);
  if (!stop_hook_) stop_hook_ = std::move(hook);
}

void FrameRegistry::set_frame_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void FrameRegistry::set_log(std::function<void(std::string_view)> log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

void FrameRegistry::tell_unframed(std::string_view why) {
  std::function<void(std::string_view)> log;
  {
    std::lock_guard lock(mutex_);
    if (std::find(told_unframed_.begin(), told_unframed_.end(), why) != told_unframed_.end()) return;
    told_unframed_.emplace_back(why);
    // Only the latest kToldUnframedKept reasons are remembered, so an older one that returns is
    // logged once more.
    if (told_unframed_.size() > kToldUnframedKept) told_unframed_.pop_front();
    log = log_;
  }
  std::string line = "no working frame: " + std::string(why);
  // App names come from the server: one reason stays one line.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (log) log(line);
  else base::log_line("dovrik", line);
}

// The mutex is not recursive and is taken here, so callers must have let it go.
void FrameRegistry::wake_frame() const {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  if (waker) waker();
}

// Works from an act's own sight of whether its process is in front. A report of "not in front"
// clears the state only for the remembered process; about another process it says nothing of who
// is in front.
void FrameRegistry::foreground_bookkeeping(std::uint32_t pid, bool foreground, base::Clock::TimePoint now) {
  if (foreground_state_ != Foreground::cleared) {
    if (!foreground && foreground_process_ == pid) foreground_state_ = Foreground::cleared;
    else if (foreground && foreground_process_ != pid) note_foreground_change(pid, now);
  } else if (foreground) {
    note_foreground_change(pid, now);
  }
}

void FrameRegistry::note_foreground_change(std::uint32_t pid, base::Clock::TimePoint now, bool by_member_anyway) {
  // The same process reported again changes nothing. This keeps a continued app continued: later
  // foreground reports for it do not pause it anew until another process has come to the front or
  // the state was cleared.
  if (foreground_state_ != Foreground::cleared && foreground_process_ == pid && !by_member_anyway) return;
  // A change within kOwnActivation of the program's own activation is not taken for the member's.
  // After an activation at second 10, a change at 12 or exactly 13 is the program's, one at 14 the
  // member's.
  foreground_by_member_ = by_member_anyway || !own_activation_ || now - *own_activation_ > kOwnActivation;
  foreground_process_ = pid;
  foreground_state_ = Foreground::current;
  if (!foreground_by_member_) return;
  // Only sessions already in this process are paused here; one that arrives later gets its pause
  // from register_session.
  for (auto& [nonce, entry] : sessions_)
    if (entry.process == pid) add_once(entry.paused, pid);
}

// True means one claim was added, which the caller must give back through release_claim or pass on
// in a FrameClaim. A stopped nonce is refused before anything is changed.
bool FrameRegistry::register_session(const std::string& nonce, std::string_view by, std::uint32_t pid) {
  if (std::find(stopped_.begin(), stopped_.end(), nonce) != stopped_.end()) return false;
  ++next_seq_;
  bool starts_paused =
      foreground_state_ == Foreground::current && foreground_process_ == pid && foreground_by_member_;
  Entry& entry = sessions_[nonce];
  entry.process = pid;
  entry.by = normalise_by(by);
  // The rising number marks the session used last; frames_to_draw picks by it when several share a
  // process.
  entry.seq = next_seq_;
  ++entry.claims;
  if (starts_paused) add_once(entry.paused, pid);
  return true;
}

void FrameRegistry::release_claim(const std::string& nonce, base::Clock::TimePoint now) {
  auto it = sessions_.find(nonce);
  // A missing session is ordinary here: Stop erases it while acts may still hold claims on it.
  if (it == sessions_.end()) return;
  std::size_t before = it->second.claims;
  if (it->second.claims > 0) --it->second.claims;
  it->second.released_at = now;
  // An ended session was kept only for its claims, so the last release removes it; before <= 1
  // says this was the last.
  if (it->second.ended && before <= 1) sessions_.erase(it);
}

bool FrameRegistry::show_agent_working(std::string_view nonce, std::string_view by, std::uint32_t pid,
                                       bool foreground) {
  bool registered = false;
  {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    std::string key(nonce);
    foreground_bookkeeping(pid, foreground, now);
    registered = register_session(key, by, pid);
    // The claim is given back under the same lock, so the count ends where it began, while
    // released_at is set and the idle time starts now.
    if (registered) release_claim(key, now);
  }
  wake_frame();
  return registered;
}

std::optional<FrameClaim> FrameRegistry::claim_app_for_agent(std::string_view nonce, std::string_view by,
                                                             std::uint32_t pid, bool foreground,
                                                             std::stop_token stop) {
  std::string key(nonce);
  auto deadline = clock_.now() + kPausedWait;
  {
    std::lock_guard lock(mutex_);
    foreground_bookkeeping(pid, foreground, clock_.now());
    if (!register_session(key, by, pid)) return std::nullopt;
  }
  wake_frame();
  // From here the claim counted by register_session has to end in one of three ways: passed to the
  // FrameClaim, released on giving up, or gone with the erased session. The state is read afresh
  // under the lock on each round, because it can change between the wait's end and this point.
  for (;;) {
    auto now = clock_.now();
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(key);
      if (it == sessions_.end()) return std::nullopt;  // stopped meanwhile
      Entry& entry = it->second;
      // Tested before the deadline, so a Continue that arrives at the last moment still wins.
      if (!holds(entry.paused, pid)) return FrameClaim(this, key);
      if (entry.ended || now >= deadline || holds(entry.told, pid) || stop.stop_requested()) {
        // Marks this pause as waited for: the turn's next gate finds the process in told and gives
        // up at once. An ended turn or a requested stop does not use up that wait, and Continue
        // clears the mark.
        if (!entry.ended && !stop.stop_requested()) add_once(entry.told, pid);
        release_claim(key, now);
        return std::nullopt;
      }
    }
    // Wakes on Continue, Stop or a live list; the program's quit ends it too.
    clock_.wait_until(
        deadline,
        [&] {
          std::lock_guard lock(mutex_);
          auto it = sessions_.find(key);
          return it == sessions_.end() || it->second.ended || !holds(it->second.paused, pid);
        },
        stop);
  }
}

void FrameRegistry::release(const std::string& nonce) {
  {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    release_claim(nonce, now);
  }
  wake_frame();
}

// Without a list last_poll_ stays put too, so failed polls count towards kPollSilence. An empty
// list is different: it ends every session.
void FrameRegistry::keep_working_sessions(std::optional<std::vector<std::string>> nonces) {
  if (!nonces) return;
  {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    last_poll_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      bool live = std::find(nonces->begin(), nonces->end(), it->first) != nonces->end();
      // Written both ways, so a session that is still held comes back to life when a later poll
      // names it again.
      it->second.ended = !live;
      if (!live && it->second.claims == 0) it = sessions_.erase(it);
      else ++it;
    }
  }
  // Acts waiting in claim_app_for_agent test again and leave if their session has ended.
  clock_.notify();
  wake_frame();
}

void FrameRegistry::note_foreground(std::uint32_t pid) {
  {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    note_foreground_change(pid, now);
  }
  wake_frame();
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

std::vector<std::uint32_t> FrameRegistry::working_processes() const {
  std::vector<std::uint32_t> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [nonce, entry] : sessions_) out.insert(out.end(), entry.paused.begin(), entry.paused.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Lifts the pause only for the process the turn works in now. The state becomes continued, not
// cleared, so that the app still being in front does not pause the turn again.
void FrameRegistry::continue_entry(Entry& entry) {
  std::erase(entry.paused, entry.process);
  std::erase(entry.told, entry.process);
  if (foreground_state_ != Foreground::cleared && foreground_process_ == entry.process)
    foreground_state_ = Foreground::continued;
}

void FrameRegistry::press_frame_button(std::string_view nonce, bool stop) {
  std::function<void(std::string)> hook;
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(nonce);
    if (it != sessions_.end()) {
      if (stop) {
        sessions_.erase(it);
        // Remembering the nonce makes register_session refuse the turn from now on, until
        // kStoppedKept newer stops have pushed it out. A waiting act finds its session gone and
        // gets no claim.
        stopped_.emplace_back(nonce);
        while (stopped_.size() > kStoppedKept) stopped_.pop_front();
        removed = true;
        hook = stop_hook_;
      } else {
        continue_entry(it->second);
      }
    }
  }
  clock_.notify();
  if (removed && hook) hook(std::string(nonce));
  wake_frame();
}

std::vector<FrameView> FrameRegistry::frames_to_draw() {
  auto now = clock_.now();
  std::vector<FrameView> views;
  std::lock_guard lock(mutex_);
  // While polls arrive they decide what ends; idle time counts only once they have been silent for
  // longer than kPollSilence, or before the first one.
  if (!last_poll_ || now - *last_poll_ > kPollSilence) {
    std::erase_if(sessions_, [&](const auto& item) {
      const Entry& e = item.second;
      return e.claims == 0 && e.released_at &&
             std::chrono::duration_cast<std::chrono::seconds>(now - *e.released_at) >= kIdleSession;
    });
  }
  // One frame for each process: of two sessions with seq 4 and 7 on the same app, 7 is drawn. The
  // pointers refer to keys of sessions_, which does not change while the lock is held.
  std::map<std::uint32_t, std::pair<std::uint64_t, const std::string*>> latest;
  for (const auto& [nonce, entry] : sessions_) {
    auto& kept = latest[entry.process];
    if (kept.second == nullptr || entry.seq > kept.first) kept = {entry.seq, &nonce};
  }
  for (const auto& [process, kept] : latest) {
    const Entry& entry = sessions_.find(*kept.second)->second;
    views.push_back(FrameView{*kept.second, entry.by, process, holds(entry.paused, entry.process)});
  }
  std::sort(views.begin(), views.end(), [](const FrameView& a, const FrameView& b) { return a.nonce < b.nonce; });
  return views;
}

void FrameRegistry::pause_process(std::uint32_t pid) {
  {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    // The true passes both the same-process test and the own-activation test, so a pause pressed
    // right after Continue takes hold.
    note_foreground_change(pid, now, true);
  }
  wake_frame();
}

void FrameRegistry::continue_process(std::uint32_t pid) {
  {
    std::lock_guard lock(mutex_);
    for (auto& [nonce, entry] : sessions_)
      if (entry.process == pid) continue_entry(entry);
    // Needed when no session is in the process: otherwise a turn that registers there next would
    // start paused.
    if (foreground_state_ == Foreground::current && foreground_process_ == pid)
      foreground_state_ = Foreground::continued;
  }
  clock_.notify();
  wake_frame();
}

bool FrameRegistry::is_paused(std::uint32_t pid) const {
  auto paused = working_processes();
  return std::find(paused.begin(), paused.end(), pid) != paused.end();
}

std::size_t FrameRegistry::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace dovrik::computer::frame
