#include "computer/executor/answer_book.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "base/tidy_line.h"

namespace dovrik::computer::executor {
namespace {

constexpr std::chrono::seconds kAnswerAtQuit{2};
constexpr std::size_t kLabelPart = 80;

void give_up(const AnswerPost& reply, std::string_view why) {
  base::log_line("dovrik", fmt::format("The answer of {} was given up: {}.", reply.label, why));
}

}  // namespace

std::string act_label(const road::Act& act) {
  std::string name = act.name.empty() ? "(no name)" : base::tidy_line(act.name, kLabelPart);
  std::string call = act.call_id.empty() ? "(no call id)" : base::tidy_line(act.call_id, kLabelPart);
  return name + " " + call;
}

bool post_reply(const AnswerPost& reply, std::string* failure) {
  server::ServerCall call;
  call.method = "POST";
  call.path = reply.path;
  call.version = reply.link.version;
  call.json_text = reply.body;
  call.body_cap = server::kRefusalBodyCap;
  server::Client client = reply.link.client;
  if (client.stop.stop_requested()) {
    client.stop = {};
    call.timeout = kAnswerAtQuit;
  }
  auto result = server::send_call(client, reply.link.access, call);
  // A status, whatever it is, tells that the server has the answer: it is not posted again.
  if (result || (result.error().answer_started && result.error().status != 0)) return true;
  if (failure != nullptr) *failure = result.error().message;
  return false;
}

AnswerBook::AnswerBook(base::Runtime& runtime, base::Clock& clock) : runtime_(runtime), clock_(clock) {}

AnswerBook::~AnswerBook() = default;

AnswerBook::Claim AnswerBook::claim(const road::Act& act) {
  Claim claim;
  if (act.call_id.empty()) return claim;
  // The same call id with a sign-off is the held act sent again to be carried out.
  claim.key = act.call_id;
  claim.key += '\x1F';
  if (act.signoff) claim.key += base::to_compact(*act.signoff);
  std::lock_guard lock(mutex_);
  forget_old(clock_.now());
  auto [at, added] = remembered_.try_emplace(claim.key);
  if (added) return claim;
  if (at->second.running) {
    claim.seen = Seen::running;
    return claim;
  }
  claim.seen = Seen::answered;
  // An answer still waiting goes once the server takes answers again; posting it here too would send it twice.
  if (!is_waiting(claim.key)) claim.answer = at->second.body;
  return claim;
}

void AnswerBook::answer(const std::string& key, AnswerPost reply) {
  if (!key.empty()) {
    std::lock_guard lock(mutex_);
    base::Clock::TimePoint now = clock_.now();
    Remembered& remembered = remembered_[key];
    remembered.running = false;
    remembered.answered_at = now;
    if (reply.body->size() <= kMostKeptAnswer) {
      remembered.body = reply.body;
      kept_bytes_ += reply.body->size();
    }
    answered_order_.push_back(key);
    keep_within_bounds();
  }
  reply.key = key;
  deliver(std::move(reply));
}

void AnswerBook::answer_again(AnswerPost reply) { deliver(std::move(reply)); }

void AnswerBook::server_reached() {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
  }
  reached_.store(true);
  clock_.notify();
}

void AnswerBook::deliver(AnswerPost reply) {
  std::string failure;
  if (post_reply(reply, &failure)) {
    server_reached();
    return;
  }
  if (reply.link.client.stop.stop_requested()) return give_up(reply, "dovrik quit before the server took it");
  if (reply.body->size() > kMostWaitingBytes)
    return give_up(reply, "the server did not take it, and it is too large to keep");
  base::log_line("dovrik", fmt::format("The answer of {} did not reach the server ({}); it is posted again until the "
                                       "server takes it.",
                                       reply.label, base::tidy_line(failure, 200)));
  std::vector<AnswerPost> given_up;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    base::Clock::TimePoint now = clock_.now();
    waiting_bytes_ += reply.body->size();
    waiting_.push_back(Waiting{std::move(reply), now, now + kFirstResend, kFirstResend});
    while (waiting_.size() > kMostWaiting || waiting_bytes_ > kMostWaitingBytes) {
      waiting_bytes_ -= waiting_.front().reply.body->size();
      given_up.push_back(std::move(waiting_.front().reply));
      waiting_.erase(waiting_.begin());
    }
    start = !resending_ && !waiting_.empty();
    if (start) resending_ = true;
  }
  for (const AnswerPost& r : given_up) give_up(r, "too many answers were waiting for the server");
  // A running resender looks at its waits again: this answer may be due before the one it waits for.
  rescheduled_.store(true);
  clock_.notify();
  if (start && !runtime_.spawn([self = shared_from_this()](std::stop_token stop) { self->resend(std::move(stop)); }))
    give_up_waiting();
}

void AnswerBook::give_up_waiting() {
  std::vector<Waiting> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(waiting_);
    waiting_bytes_ = 0;
    resending_ = false;
  }
  for (const Waiting& w : left) give_up(w.reply, "dovrik quit before the server took it");
}

void AnswerBook::resend(std::stop_token stop) {
  for (;;) {
    base::Clock::TimePoint next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        resending_ = false;
        return;
      }
      next = std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
               return a.next_try < b.next_try;
             })->next_try;
    }
    clock_.wait_until(next, [this] { return reached_.load() || rescheduled_.load(); }, stop);
    if (stop.stop_requested()) return give_up_waiting();
    rescheduled_.store(false);
    bool reached = reached_.exchange(false);
    std::vector<Waiting> due;
    {
      std::lock_guard lock(mutex_);
      base::Clock::TimePoint now = clock_.now();
      auto first_due = std::stable_partition(waiting_.begin(), waiting_.end(),
                                             [&](const Waiting& w) { return !reached && w.next_try > now; });
      due.assign(std::make_move_iterator(first_due), std::make_move_iterator(waiting_.end()));
      waiting_.erase(first_due, waiting_.end());
      for (const Waiting& w : due) waiting_bytes_ -= w.reply.body->size();
    }
    for (Waiting& w : due) {
      if (post_reply(w.reply)) {
        // The server takes answers again: the others need not wait for their turn.
        server_reached();
        continue;
      }
      base::Clock::TimePoint now = clock_.now();
      base::Clock::TimePoint last = w.made_at + kAnswerKept;
      if (now >= last || stop.stop_requested()) {
        give_up(w.reply, now >= last ? "the server did not take it within an hour"
                                     : "dovrik quit before the server took it");
        continue;
      }
      w.wait = std::min<base::Clock::Duration>(w.wait * 2, kLongestResend);
      w.next_try = std::min(now + w.wait, last);
      std::lock_guard lock(mutex_);
      waiting_bytes_ += w.reply.body->size();
      waiting_.push_back(std::move(w));
    }
  }
}

bool AnswerBook::is_waiting(const std::string& key) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.reply.key == key; });
}

void AnswerBook::forget_old(base::Clock::TimePoint now) {
  while (!answered_order_.empty()) {
    auto it = remembered_.find(answered_order_.front());
    if (it != remembered_.end() && !it->second.running && now - it->second.answered_at < kAnswerKept) break;
    if (it != remembered_.end() && !it->second.running) {
      if (it->second.body) kept_bytes_ -= it->second.body->size();
      remembered_.erase(it);
    }
    answered_order_.pop_front();
  }
}

void AnswerBook::keep_within_bounds() {
  while (answered_order_.size() > kMostRemembered) {
    auto it = remembered_.find(answered_order_.front());
    if (it != remembered_.end() && !it->second.running) {
      if (it->second.body) kept_bytes_ -= it->second.body->size();
      remembered_.erase(it);
    }
    answered_order_.pop_front();
  }
  // Past the bytes, the oldest answers are no longer kept; their acts are still not carried out twice.
  for (auto key = answered_order_.begin(); kept_bytes_ > kMostKeptBytes && key != answered_order_.end(); ++key) {
    auto it = remembered_.find(*key);
    if (it == remembered_.end() || !it->second.body) continue;
    kept_bytes_ -= it->second.body->size();
    it->second.body.reset();
  }
}

}  // namespace dovrik::computer::executor
