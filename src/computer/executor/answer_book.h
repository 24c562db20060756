#pragma once
// The acts carried out lately, by call id, and the answers the server has not taken yet.
//
// An act is carried out once: handed out again while it runs, or within the hour after its answer, it is not
// carried out again, and its answer is posted again when it was kept. An act that comes back with a sign-off is
// another act. An answer whose post got no answer at all (no connection, a reset, a time-out) is posted again,
// waiting longer each time, until the server takes it or it is an hour old; a status of the server, whatever it
// is, ends it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/server/requests.h"

namespace dovrik::computer::executor {

// How long an answered act is remembered, and how long its answer is posted again.
inline constexpr std::chrono::hours kAnswerKept{1};
// The first wait before an answer is posted again; it doubles up to the longest.
inline constexpr std::chrono::seconds kFirstResend{5};
inline constexpr std::chrono::minutes kLongestResend{5};
// Remembered acts, and the bytes of their answers kept to post again for a repeat.
inline constexpr std::size_t kMostRemembered = 4096;
inline constexpr std::size_t kMostKeptBytes = 16u << 20;
inline constexpr std::size_t kMostKeptAnswer = 4u << 20;
// Answers waiting to be posted again; past either, the oldest is given up.
inline constexpr std::size_t kMostWaiting = 256;
inline constexpr std::size_t kMostWaitingBytes = 256u << 20;

// An act's answer as posted: where, its body, and how the log names the act.
struct AnswerPost {
  server::ServerLink link;
  std::string path;
  std::shared_ptr<const std::string> body;
  std::string label;  // the act's name and call id
  std::string key;    // the act's in the book; empty when it has none
};

// Posts the reply once; false when no answer came (nothing reached the server, or it broke off before a status).
// An act that the quit stopped is still answered, though no longer than the quit may wait.
bool post_reply(const AnswerPost& reply, std::string* failure = nullptr);

// The act's name and call id as a log line names them.
std::string act_label(const road::Act& act);

// Held by a shared pointer: the task that posts answers again keeps it.
class AnswerBook : public std::enable_shared_from_this<AnswerBook> {
 public:
  AnswerBook(base::Runtime& runtime, base::Clock& clock);
  ~AnswerBook();
  AnswerBook(const AnswerBook&) = delete;
  AnswerBook& operator=(const AnswerBook&) = delete;

  enum class Seen { fresh, running, answered };
  struct Claim {
    Seen seen = Seen::fresh;
    std::string key;                            // empty: an act without a call id, never remembered
    std::shared_ptr<const std::string> answer;  // answered: its reply's body when it was kept and is not waiting
  };
  // Claims the act for carrying out; only `fresh` carries it out.
  Claim claim(const road::Act& act);
  // The claimed act's reply: remembered for the hour, posted, and posted again while no answer comes.
  void answer(const std::string& key, AnswerPost reply);
  // Posts an answer again for a repeat of its act.
  void answer_again(AnswerPost reply);
  // The server answered a request: the answers waiting are posted at once.
  void server_reached();

 private:
  struct Remembered {
    bool running = true;
    base::Clock::TimePoint answered_at{};
    std::shared_ptr<const std::string> body;
  };
  struct Waiting {
    AnswerPost reply;
    base::Clock::TimePoint made_at;
    base::Clock::TimePoint next_try;
    base::Clock::Duration wait;
  };

  void deliver(AnswerPost reply);
  void forget_old(base::Clock::TimePoint now);
  void keep_within_bounds();
  void resend(std::stop_token stop);
  // At the quit: every answer waiting is given up, each with its log line.
  void give_up_waiting();
  bool is_waiting(const std::string& key) const;

  base::Runtime& runtime_;
  base::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Remembered> remembered_;
  std::deque<std::string> answered_order_;  // keys, oldest answer first
  std::size_t kept_bytes_ = 0;
  std::vector<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool resending_ = false;
  std::atomic<bool> reached_{false};
  std::atomic<bool> rescheduled_{false};
};

}  // namespace dovrik::computer::executor
