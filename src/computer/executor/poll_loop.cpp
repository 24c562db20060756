#include "computer/executor/poll_loop.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/tidy_line.h"
#include "computer/road/app_guards.h"
#include "computer/executor/act_performer.h"
#include "computer/frame/frame_registry.h"
#include "computer/settings_changes.h"

namespace dovrik::computer::executor {
namespace {

using Clock = base::Clock;

double seconds_between(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// One poll's request, running in a task of its own so that a poll handed over is neither cancelled
// nor sent again. The task takes the answer itself, so that its acts start without waiting for the loop.
struct PollRequest {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> done{false};
  std::optional<PollOutcome> outcome;  // none when no answer came
  // Whether the request's thread goes on to carry out the answer's last act, and once it has.
  std::atomic<bool> keeps{false};
  std::atomic<bool> kept_ended{false};

  void finish(std::optional<PollOutcome> o, Clock& clock) {
    {
      std::lock_guard lock(mutex);
      outcome = o;
      done = true;
    }
    cv.notify_all();
    clock.notify();
  }
  // Waits (in real time) for the end; none when stopped first or no answer came.
  std::optional<PollOutcome> take(std::stop_token stop) {
    std::unique_lock lock(mutex);
    cv.wait(lock, stop, [&] { return done.load(); });
    if (!done) return std::nullopt;
    return outcome;
  }
};

// The documents that running apps hold open in the workspace folders, walked at most every 5 s.
class OpenDocumentsCache {
 public:
  // The documents of the last walk while it is recent; none when a walk is due.
  std::optional<std::vector<std::string>> recent(const Computer& computer) {
    std::lock_guard lock(mutex_);
    if (!is_recent(computer.clock().now())) return std::nullopt;
    return values_;
  }

  std::vector<std::string> get(const Computer& computer, const Services& services) {
    std::lock_guard lock(mutex_);
    Clock::TimePoint now = computer.clock().now();
    if (is_recent(now)) return values_;
    values_.clear();
    if (services.open_documents_in_places)
      for (const OpenDocument& doc : services.open_documents_in_places())
        values_.push_back(doc.app + '\t' + computer.display_path(doc.path));
    made_ = now;
    return values_;
  }

 private:
  bool is_recent(Clock::TimePoint now) const {
    return made_ && std::chrono::floor<std::chrono::seconds>(now - *made_) <= kOpenDocumentsReuse;
  }

  std::mutex mutex_;
  std::vector<std::string> values_;
  std::optional<Clock::TimePoint> made_;
};

// Each change of the connection's state is logged once: paired, the pairing turned away by the server, the
// server out of reach, reached again. The start line tells the state the run begins in.
class ConnectionLog {
 public:
  void pairing(const Pairing& pairing) {
    std::lock_guard lock(mutex_);
    const bool paired_now =
        state_ == State::unpaired || state_ == State::turned_away || (state_ != State::start && pairing != last_);
    if (paired_now) log(fmt::format("Paired with the dovrik server at {}.", address(pairing)));
    if (paired_now || state_ == State::start) state_ = State::polling;
    last_ = pairing;
  }
  void no_pairing() {
    std::lock_guard lock(mutex_);
    if (state_ == State::polling || state_ == State::unreachable)
      log("This computer is no longer paired: nothing is polled until the member pairs it again.");
    if (state_ != State::turned_away) state_ = State::unpaired;
  }
  void turned_away(const Pairing& pairing) {
    std::lock_guard lock(mutex_);
    log(fmt::format("The dovrik server at {} turned the pairing away (401): This computer is no longer paired "
                    "until the member pairs it again.",
                    address(pairing)));
    state_ = State::turned_away;
  }
  void answered(const Pairing& pairing) {
    std::lock_guard lock(mutex_);
    if (state_ != State::unreachable || pairing != last_) return;
    log(fmt::format("The dovrik server at {} is reached again.", address(pairing)));
    state_ = State::polling;
  }
  void unreachable(const Pairing& pairing, std::string_view why) {
    std::lock_guard lock(mutex_);
    if (state_ != State::polling || pairing != last_) return;
    log(fmt::format("The dovrik server at {} cannot be reached ({}); polls go on every {} s.", address(pairing),
                    base::tidy_line(why, 200), kBackOff.count()));
    state_ = State::unreachable;
  }

 private:
  enum class State { start, unpaired, turned_away, polling, unreachable };
  static std::string address(const Pairing& pairing) { return base::tidy_line(pairing.api, 200); }
  static void log(std::string_view line) { base::log_line("dovrik", line); }

  std::mutex mutex_;
  State state_ = State::start;
  Pairing last_;
};

// What the loop, its handed-over polls and its act tasks share.
struct LoopShared {
  base::Runtime* runtime;
  std::shared_ptr<Computer> computer;
  server::Client client;
  std::string version;
  std::shared_ptr<const Services> services;
  std::atomic<bool> background_poll{false};
  OpenDocumentsCache open_documents;
  std::shared_ptr<AnswerBook> answers;
  ConnectionLog connection;
};

template <class F>
auto or_nothing(const F& f) -> decltype(f()) {
  return f ? f() : decltype(f()){};
}

// An act the poll's own thread keeps, to carry out once the loop knows the poll ended.
struct KeptAct {
  ActInputs inputs;
  ActCall act;
};

// Each act goes to its task, but the last, when it starts on a blocking worker: the poll's thread is one, and keeps
// it in `kept`, so a lone act goes from the answer to its reply on one thread.
PollOutcome take_poll_answer(base::HttpResponse& response, const std::shared_ptr<LoopShared>& shared,
                             const Pairing& pairing, std::optional<KeptAct>& kept) {
  Computer& computer = *shared->computer;
  if (response.status == 401) {
    // A pairing made while this poll was open is not the one the server turned away.
    if (computer.config_snapshot().pairing == pairing) {
      forget_pairing(computer);
      shared->connection.turned_away(pairing);
    }
    return PollOutcome::unpaired;
  }
  shared->connection.answered(pairing);
  shared->answers->server_reached();
  if (!server::is_success(response.status)) return PollOutcome::rejected;

  server::PollAnswer answer = server::take_poll_body(response);
  shared->services->frame_registry->keep_working_sessions(std::move(answer.live));
  std::optional<std::vector<platform::RunningApp>> apps;
  for (const server::WorkingNote& note : answer.working) {
    if (note.nonce.empty() || note.app.empty()) continue;
    if (!apps) apps = road::running_apps(computer);
    auto app = road::find_app_by_name(*apps, note.app);
    frame::FrameRegistry& frames = *shared->services->frame_registry;
    if (!app) {
      frames.tell_unframed(fmt::format("no open app with a window goes by {}", note.app));
      continue;
    }
    if (!frames.show_agent_working(note.nonce, note.by, app->pid, app->front))
      frames.tell_unframed(fmt::format("the member stopped the agent's turn in {}", app->name));
    if (shared->services->show_agent_working)
      shared->services->show_agent_working(note.nonce, note.by, app->pid, app->front);
  }
  for (std::size_t i = 0; i < answer.acts.size(); ++i) {
    ActInputs inputs{shared->runtime, shared->computer,
                     server::ServerLink{shared->client, server::ServerAccess{pairing.api, pairing.token}, shared->version},
                     shared->services};
    inputs.answers = shared->answers;
    ActCall& act = answer.acts[i];
    if (i + 1 == answer.acts.size() && starts_on_worker(*shared->services, act)) kept.emplace(std::move(inputs), std::move(act));
    else act_task(std::move(inputs), std::move(act));
  }
  return PollOutcome::answered;
}

void finish_poll_later(std::shared_ptr<PollRequest> request, std::shared_ptr<LoopShared> shared) {
  shared->runtime->spawn([request = std::move(request), shared](std::stop_token stop) {
    (void)request->take(stop);
    shared->background_poll.exchange(false);
  });
}

class PollLoop {
 public:
  PollLoop(std::shared_ptr<LoopShared> shared, std::stop_token stop)
      : shared_(std::move(shared)), computer_(*shared_->computer), clock_(computer_.clock()), stop_(std::move(stop)) {}

  void run() {
    while (!stop_.stop_requested()) pass();
  }

 private:
  // A wait between polls; a settings change ends it at once. Answers whether settings changed.
  bool pause(Clock::Duration d) { return computer_.settings_changed().wait_for(d, stop_); }

  void pass() {
    Config settings = computer_.config_snapshot();
    if (!settings.pairing) {
      shared_->connection.no_pairing();
      pause(kUnpairedWait);
      return;
    }
    Pairing pairing = *settings.pairing;
    shared_->connection.pairing(pairing);
    std::vector<std::string> holding = agent_app_names(computer_, *shared_->services->frame_registry);
    Presence presence{quiet_now(), std::nullopt};

    server::ServerCall call;
    call.path = "/api/executor/acts";
    call.body_cap = server::kPollBodyCap;
    call.query = status(settings, holding, presence);
    call.version = shared_->version;
    Clock::TimePoint sent_at = clock_.now();
    auto request = start_request(pairing, std::move(call));

    // Ticks while the poll is open.
    for (;;) {
      bool ended = clock_.wait_for(kTick, [&] { return request->done.load(); }, stop_);
      if (stop_.stop_requested()) return;
      if (ended) break;
      if (shared_->background_poll.load()) continue;
      double elapsed = seconds_between(sent_at, clock_.now());
      if (member_came_back(presence, elapsed, quiet_now()) ||
          agent_app_names(computer_, *shared_->services->frame_registry) != holding) {
        shared_->background_poll.exchange(true);
        finish_poll_later(std::move(request), shared_);
        return;
      }
    }

    auto outcome = request->take(stop_);
    if (!outcome) {
      pause(kBackOff);
      return;
    }
    switch (*outcome) {
      case PollOutcome::unpaired: return;
      case PollOutcome::rejected: pause(kBackOff); return;
      case PollOutcome::answered:
        // A quick act's reply goes out before the next poll, as a client doing one thing at a time sends them;
        // a longer one no longer holds the poll back.
        if (request->keeps) clock_.wait_for(kReplyFirst, [&] { return request->kept_ended.load(); }, stop_);
        if (!settings.enabled) switched_off_wait(presence, sent_at);
        return;
    }
  }

  // The member's idle time, asked of the system at most once a tick and counted on between: polls that follow each
  // other closely do not ask again.
  std::optional<double> quiet_now() {
    Clock::TimePoint now = clock_.now();
    if (!quiet_read_at_ || now - *quiet_read_at_ >= kTick || now < *quiet_read_at_) {
      quiet_ = seconds_since_input(computer_);
      quiet_read_at_ = now;
    }
    if (!quiet_) return std::nullopt;
    return *quiet_ + seconds_between(*quiet_read_at_, now);
  }

  void switched_off_wait(const Presence& presence, Clock::TimePoint sent_at) {
    Clock::TimePoint deadline = clock_.now() + kSwitchedOffWait;
    for (;;) {
      Clock::TimePoint now = clock_.now();
      if (now >= deadline) return;
      Clock::Duration step = std::min<Clock::Duration>(deadline - now, kTick);
      if (pause(step) || stop_.stop_requested()) return;
      if (member_came_back(presence, seconds_between(sent_at, clock_.now()), quiet_now())) return;
    }
  }

  base::QueryPairs status(const Config& settings, const std::vector<std::string>& holding, const Presence& presence) {
    base::QueryPairs q;
    q.emplace_back("enabled", settings.enabled ? "true" : "false");
    q.emplace_back("machine", settings.machine);
    q.emplace_back("name", computer_name(computer_.platform().computer_name.get()));
    q.emplace_back("platform", "windows");
    for (const std::string& folder : settings.folders) q.emplace_back("folder", computer_.display_path(folder));
    const Services& services = *shared_->services;
    for (std::string& folder : or_nothing(services.ended_coding_sessions)) q.emplace_back("done", std::move(folder));
    for (std::string& id : or_nothing(services.recently_done_works)) q.emplace_back("done", std::move(id));
    append_or_empty(q, "holding", holding);
    append_or_empty(q, "in_app", open_documents());
    append_or_empty(q, "laid", or_nothing(services.office_hosts_laid));
    bool figma = services.figma_plugin_listed && services.figma_plugin_listed();
    q.emplace_back("figma_laid", figma ? "1" : "0");
    for (auto& pair : presence_pairs(presence)) q.push_back(std::move(pair));
    return q;
  }

  static void append_or_empty(base::QueryPairs& q, const char* key, const std::vector<std::string>& values) {
    if (values.empty()) q.emplace_back(key, "");
    for (const std::string& v : values) q.emplace_back(key, v);
  }

  // Walked on a blocking worker; a failed job reports no document.
  std::vector<std::string> open_documents() {
    if (auto recent = shared_->open_documents.recent(computer_)) return std::move(*recent);
    auto shared = shared_;
    return shared_->runtime
        ->wait_blocking([shared] { return shared->open_documents.get(*shared->computer, *shared->services); })
        .value_or(std::vector<std::string>());
  }

  // The request runs on a blocking worker, which may keep the answer's last act.
  std::shared_ptr<PollRequest> start_request(Pairing pairing, server::ServerCall call) {
    auto request = std::make_shared<PollRequest>();
    Clock& clock = clock_;
    (void)shared_->runtime->run_blocking(
        [request, shared = shared_, pairing = std::move(pairing), call = std::move(call), &clock] {
          std::optional<PollOutcome> outcome;
          std::optional<KeptAct> kept;
          try {
            auto result = server::send_call(shared->client, server::ServerAccess{pairing.api, pairing.token}, call);
            if (result) outcome = take_poll_answer(*result, shared, pairing, kept);
            else if (result.error().kind != base::HttpError::Kind::cancelled)
              shared->connection.unreachable(pairing, result.error().message);
          } catch (...) {
          }
          request->keeps = kept.has_value();
          request->finish(outcome, clock);
          if (kept) {
            carry_out_here(std::move(kept->inputs), kept->act);
            request->kept_ended = true;
            clock.notify();
          }
        });
    return request;
  }

  std::shared_ptr<LoopShared> shared_;
  Computer& computer_;
  Clock& clock_;
  std::stop_token stop_;
  std::optional<double> quiet_;
  std::optional<Clock::TimePoint> quiet_read_at_;
};

}  // namespace

base::QueryPairs presence_pairs(const Presence& presence) {
  base::QueryPairs pairs;
  if (presence.quiet && std::isfinite(*presence.quiet)) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, *presence.quiet, std::chars_format::fixed, 1);
    if (ec == std::errc()) pairs.emplace_back("quiet", std::string(text, end));
  }
  if (presence.locked) pairs.emplace_back("locked", *presence.locked ? "true" : "false");
  return pairs;
}

bool member_came_back(const Presence& sent, double elapsed_seconds, std::optional<double> quiet_now) {
  return sent.quiet && quiet_now && *sent.quiet + elapsed_seconds >= kIdleThreshold && *quiet_now < kIdleThreshold;
}

std::optional<double> seconds_since_input(const Computer& computer) {
  const auto& input = computer.platform().last_input;
  if (!input) return std::nullopt;
  return input->seconds_since_input();
}

std::vector<std::string> agent_app_names(const Computer& computer, const frame::FrameRegistry& frames) {
  std::vector<std::uint32_t> pids = frames.working_processes();
  if (pids.empty()) return {};
  std::vector<platform::RunningApp> apps = road::running_apps(computer);
  std::vector<std::string> names;
  for (std::uint32_t pid : pids) {
    auto it = std::find_if(apps.begin(), apps.end(), [&](const platform::RunningApp& a) { return a.pid == pid; });
    if (it != apps.end()) names.push_back(it->name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void spawn_poll_acts(base::Runtime& runtime, std::shared_ptr<Computer> computer, std::string version,
                     std::shared_ptr<const Services> services) {
  auto shared = std::make_shared<LoopShared>();
  shared->runtime = &runtime;
  shared->computer = std::move(computer);
  shared->client = server::Client{server::kClientTimeout, runtime.stop_token(), std::make_shared<base::HttpConnections>()};
  shared->version = std::move(version);
  shared->services = std::move(services);
  shared->answers = std::make_shared<AnswerBook>(runtime, shared->computer->clock());
  runtime.spawn([shared](std::stop_token stop) { PollLoop(shared, std::move(stop)).run(); });
}

}  // namespace dovrik::computer::executor
