/*
 * Starts coding sessions as child processes, follows them on threads and keeps a table of running
 * and recently ended ones. start_coding_run checks and starts the child, and its threads write the
 * brief, read output and errors, wait for the end and enforce the time cap. A stop only records
 * its reason and signals the process group; the watch thread alone marks the end. Exited means
 * that the process is gone, while ended_at is set a little later, once its output has been read or
 * the grace has passed. Locks within a session are taken in the order log, end, reason.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/runtime.h"
#include "base/text.h"
#include "computer/code/coding.h"
#include "computer/computer.h"
#include "computer/settings_changes.h"

namespace dovrik::computer::code {
namespace {

constexpr std::string_view kMoreThanItsSettings =
    "Nothing was handed over: Claude Code would have been started with more than its own settings allow.";

// Arguments that would widen what the agent may do beyond its own settings; the finished argument
// list is checked against them before each start.
constexpr std::array<std::string_view, 9> kForbidden = {
    "--dangerously-skip-permissions", "--allow-dangerously-skip-permissions", "bypassPermissions", "dontAsk",
    "--allowedTools", "--allowed-tools", "--add-dir", "--settings", "--permission-prompt-tool"};

// Matches a whole word or the word followed by an equals sign: --settings and --settings=x are
// caught, --settingsx is not.
bool forbidden(std::string_view argument) {
  for (std::string_view word : kForbidden)
    if (argument == word || (argument.starts_with(word) && argument.size() > word.size() && argument[word.size()] == '='))
      return true;
  return false;
}

std::string utc_now(const base::Clock& clock) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // A clock set before 1970 would give a negative count, so it is raised to 0.
  return base::utc_timestamp(std::max<std::int64_t>(0, seconds));
}

// Works on the text alone and does not resolve links: /a/./b/ becomes /a/b. The root keeps its one
// slash.
std::filesystem::path without_trailing(const std::filesystem::path& p) {
  std::filesystem::path n = p.lexically_normal();
  std::string text = n.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

// The last 2048 bytes or slightly fewer, starting at a character boundary.
void keep_last_errors(std::string& errors) {
  if (errors.size() <= kErrorsKept) return;
  std::size_t cut = errors.size() - kErrorsKept;
  while (cut < errors.size() && (static_cast<unsigned char>(errors[cut]) & 0xC0) == 0x80) ++cut;
  // With two bytes too many the cut falls at 2, or at 3 when byte 2 continues a character.
  errors.erase(0, cut);
}

}  // namespace

// The words stored in answers; they differ from the enum names for app_quit ("quit") and
// switched_off ("off").
std::string_view end_reason_word(EndReason reason) {
  switch (reason) {
    case EndReason::stop: return "stop";
    case EndReason::two_hours: return "two_hours";
    case EndReason::app_quit: return "quit";
    case EndReason::switched_off: return "off";
    case EndReason::taken_back: return "taken_back";
  }
  return "stop";
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return without_trailing(a) == without_trailing(b);
}

// A reported result outranks a stop, so a session that delivered its result before the stop took
// hold is finished or failed, not stopped. With neither, only exit code 0 is finished; a missing
// code is failed.
std::string state_rule(bool ended, const AgentLog& log, bool stopped, std::optional<int> exit_code) {
  if (!ended) return "running";
  if (log.result) return log.result->is_error ? "failed" : "finished";
  if (stopped) return "stopped";
  return exit_code == 0 ? "finished" : "failed";
}

// The caller must already hold the session's log mutex, and must not hold the end or reason mutex,
// which are taken here.
std::string session_state(const CodingSession& session, const AgentLog& log) {
  std::lock_guard end(session.end_mutex);
  bool stopped = false;
  {
    std::lock_guard reason(session.reason_mutex);
    stopped = session.reason.has_value();
  }
  return state_rule(session.ended_at.has_value(), log, stopped, session.exit_code);
}

Coding::Coding(std::shared_ptr<Computer> computer, std::shared_ptr<WorkList> works)
    : computer_(std::move(computer)), works_(std::move(works)) {}

Coding::~Coding() {
  // Set before the notify below, so each waiting thread sees it on waking and gives up its wait.
  closing_ = true;
  std::vector<SessionRef> sessions = snapshot();
  for (const SessionRef& s : sessions)
    if (!s->exited) s->child->end_group(true);
  computer_->clock().notify();
  std::unique_lock lock(threads_mutex_);
  // The threads use this object, so it may not go away until the last one has counted itself out.
  threads_done_.wait(lock, [&] { return live_threads_ == 0; });
}

std::string Coding::folder_display_path(const std::filesystem::path& folder) const {
  return computer_->display_path(folder.string());
}

// The last component, as in site for /srv/site/; the root has none and shows its display path
// instead.
std::string Coding::folder_label(const std::filesystem::path& folder) const {
  std::filesystem::path name = without_trailing(folder).filename();
  if (name.empty()) return folder_display_path(folder);
  return base::utf8_lossy(name.string());
}

void Coding::add_thread(std::function<void()> body) {
  {
    std::lock_guard lock(threads_mutex_);
    // Counted before the thread starts, so the destructor cannot see 0 while one is on its way.
    ++live_threads_;
  }
  auto job = std::make_shared<std::function<void()>>(std::move(body));
  // The job is shared so that the thread can empty it early. Notifying under the lock keeps the
  // destructor from finishing, and the condition variable from going, before the call is done.
  const bool started = base::start_detached("dovrik-coding", [this, job] {
    (*job)();
    *job = nullptr;  // lets go of the session before the count says so
    std::lock_guard lock(threads_mutex_);
    --live_threads_;
    threads_done_.notify_all();
  });
  if (!started) {
    std::lock_guard lock(threads_mutex_);
    --live_threads_;
  }
}

std::expected<SessionRef, road::Refusal> Coding::start_coding_run(const CodingAgent& agent, CodingPlan&& plan) {
  // Held from the check to the insertion, so two calls for one folder cannot both find it free.
  std::lock_guard table(sessions_mutex_);
  for (const SessionRef& s : sessions_)
    if (same_folder(s->folder, plan.folder) && !s->has_ended())
      return std::unexpected(road::Refusal(
          "busy", fmt::format("Nothing was handed over: Claude Code is already working in {} for dovrik \u2014 one "
                              "session in a folder at a time. Read it, or stop it, before handing over more.",
                              folder_label(plan.folder))));

  // The brief is not among the arguments; it goes to the child's standard input.
  std::vector<std::string> arguments = {"-p", "--output-format", "stream-json", "--verbose", "--permission-prompts",
                                        "none", "--permission-mode", plan.mode};
  if (!plan.resume) arguments.insert(arguments.end(), {"--session-id", plan.session});
  else arguments.insert(arguments.end(), {"--resume", *plan.resume});
  // Checked on the finished list, because the mode and the session ids come from the plan.
  if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return forbidden(a); }) ||
      (plan.mode != "auto" && plan.mode != "acceptEdits"))
    return std::unexpected(road::Refusal("no_means", kMoreThanItsSettings));

  const auto& programs = computer_->platform().programs;
  if (!programs)
    return std::unexpected(
        road::Refusal("no_means", "Nothing was handed over: programs are not started on this computer."));
  platform::ProgramRun run{agent.path, arguments, plan.folder, platform::Stream::pipe, platform::Stream::pipe,
                           platform::Stream::pipe};
  auto child = programs->start(run);
  if (!child)
    return std::unexpected(
        road::Refusal("no_means", fmt::format("Nothing was handed over: Claude Code could not be started in {} ({}).",
                                              folder_label(plan.folder), child.error().sentence)));

  auto session = std::make_shared<CodingSession>();
  session->session = plan.session;
  session->folder = plan.folder;
  // The only part moved out of the plan, and only after the child has started; a refused caller
  // can still read the rest.
  session->brief = std::move(plan.brief);
  session->agent = agent;
  session->mode = plan.mode;
  base::Clock& clock = computer_->clock();
  session->started_at = utc_now(clock);
  session->started = clock.now();
  session->child = std::shared_ptr<platform::ChildProcess>(std::move(*child));
  session->pid = session->child->pid();
  start_threads(session);

  sessions_.push_back(session);
  // Drops the oldest ended sessions beyond kEndedKept. New ones are appended, so the walk from the
  // front meets the oldest first and passes over those still running.
  std::size_t ended = std::count_if(sessions_.begin(), sessions_.end(), [](const SessionRef& s) { return s->has_ended(); });
  for (auto it = sessions_.begin(); ended > kEndedKept && it != sessions_.end();) {
    if ((*it)->has_ended()) {
      it = sessions_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
  return session;
}

void Coding::start_threads(const SessionRef& session) {
  base::Clock& clock = computer_->clock();
  // On its own thread, so a child slow to read its brief does not hold up the caller or the
  // reading of its output.
  add_thread([session] { session->child->write_input_and_close(session->brief); });
  add_thread([session, &clock] {
    char buffer[8192];
    std::string line;
    bool cut = false;  // the line passed the limit: the rest of it is dropped up to its line feed
    // Hands over one line under the log mutex. A line that was cut is only noted, since part of a
    // JSON event could not be read.
    auto take = [&] {
      std::string text = cut ? std::string() : base::utf8_lossy(line);
      std::lock_guard lock(session->log_mutex);
      if (cut) session->log.line_cut = true;
      else take_agent_event(session->log, text);
    };
    for (;;) {
      std::ptrdiff_t n = session->child->read_output(buffer, sizeof buffer);
      if (n <= 0) break;
      std::string_view rest(buffer, static_cast<std::size_t>(n));
      // One read may hold several lines or part of one; each piece runs up to and including a line
      // feed, and an unfinished piece waits in line for the next read.
      while (!rest.empty()) {
        std::size_t feed = rest.find('\n');
        std::string_view piece = rest.substr(0, feed == std::string_view::npos ? rest.size() : feed + 1);
        rest.remove_prefix(piece.size());
        if (!cut && line.size() + piece.size() > kAgentLineLimit) {
          cut = true;
          // Swapping with an empty string gives the memory back, which clear need not do.
          std::string().swap(line);
        }
        if (!cut) line += piece;
        if (feed != std::string_view::npos) {
          take();
          line.clear();
          cut = false;
        }
      }
    }
    // The last line may come without a line feed.
    if (!line.empty() || cut) take();
    // Set after the last event is in the log, so a watch that wakes on it finds the log complete.
    session->output_done = true;
    clock.notify();
  });
  add_thread([session] {
    char buffer[4096];
    for (;;) {
      std::ptrdiff_t n = session->child->read_errors(buffer, sizeof buffer);
      if (n <= 0) break;
      std::string text = base::utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
      std::lock_guard lock(session->errors_mutex);
      session->errors += text;
      keep_last_errors(session->errors);
    }
  });
  add_thread([this, session] { watch(session); });
  // The longest one session runs.
  add_thread([this, session, &clock] {
    // False means the cap passed with the session still running; an exit or a closing Coding ends
    // the wait early with nothing to stop.
    if (!clock.wait_until(session->started + session->cap, [&] { return session->exited.load() || closing_.load(); }))
      stop_coding_session(session, EndReason::two_hours);
  });
}

void Coding::watch(const SessionRef& session) {
  base::Clock& clock = computer_->clock();
  std::optional<platform::ProgramEnd> end = session->child->wait_end();
  session->exited = true;
  clock.notify();
  // The process is gone, but its last output may still be in the pipe. The wait is bounded because
  // a process it left behind can hold that pipe open.
  clock.wait_for(kOutputGrace, [&] { return session->output_done.load() || closing_.load(); });
  {
    std::lock_guard lock(session->end_mutex);
    session->ended_at = utc_now(clock);
    session->exit_code = end ? end->exit_code : std::nullopt;
    session->ended = clock.now();
  }
  // From here on the id may be another process's; nothing signals it any more.
  session->child->reap();
  clock.notify();
}

// Answers whether a stop is under way: false once the process has exited, true for a repeated
// stop, which keeps the first reason and sends no second signal.
bool Coding::stop_coding_session(const SessionRef& session, EndReason reason) {
  if (session->exited) return false;
  {
    std::lock_guard lock(session->reason_mutex);
    if (session->reason) return true;
    session->reason = reason;
  }
  session->child->end_group(false);
  base::Clock& clock = computer_->clock();
  // Asks first and forces only if the process outlasts kForceAfter. The wait has its own thread,
  // so the caller returns at once.
  add_thread([this, session, &clock] {
    if (!clock.wait_for(kForceAfter, [&] { return session->exited.load() || closing_.load(); }))
      session->child->end_group(true);
  });
  return true;
}

void Coding::stop_coding_sessions(const std::optional<std::string>& folder, EndReason reason) {
  std::optional<std::string> key;
  if (folder) key = folder_key(*folder);
  for (const SessionRef& s : snapshot()) {
    if (key) {
      // The key may be a full path or a display path, so both forms of the session's folder are
      // compared.
      std::string text = base::utf8_lossy(s->folder.string());
      if (text != *key && computer_->display_path(text) != *key) continue;
    }
    stop_coding_session(s, reason);
  }
}

// A copy, newest first, so callers can lock or stop single sessions without holding the table, and
// a search meets the latest one first.
std::vector<SessionRef> Coding::snapshot() const {
  std::lock_guard lock(sessions_mutex_);
  return std::vector<SessionRef>(sessions_.rbegin(), sessions_.rend());
}

std::size_t Coding::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

SessionRef Coding::find_coding_session(const std::filesystem::path& folder) const {
  for (const SessionRef& s : snapshot())
    if (same_folder(s->folder, folder) && !s->has_ended()) return s;
  return nullptr;
}

// Should an id occur twice, the session started last is the one returned.
SessionRef Coding::find_session_by_id(std::string_view id) const {
  for (const SessionRef& s : snapshot())
    if (s->session == id) return s;
  return nullptr;
}

base::Json Coding::session_record(const CodingSession& s) const {
  std::lock_guard log(s.log_mutex);
  base::Json record = base::Json::object();
  record["session"] = s.session;
  record["folder"] = folder_display_path(s.folder);
  record["state"] = session_state(s, s.log);
  record["started_at"] = s.started_at;
  record["brief"] = first_chars(s.brief, 200);
  // Taken only after session_state has returned, because that call locks the same mutex itself.
  std::lock_guard end(s.end_mutex);
  if (s.ended_at) record["ended_at"] = *s.ended_at;
  return record;
}

std::vector<std::string> Coding::ended_coding_sessions() const {
  // The poll names folders: each folder counts with its latest session only.
  std::vector<std::string> seen, folders;
  base::Clock::TimePoint now = computer_->clock().now();
  for (const SessionRef& s : snapshot()) {
    std::string folder = base::utf8_lossy(s->folder.string());
    // The snapshot is newest first, so the first sight of a folder is its latest session; if that
    // one is still running, an older ended one is not reported.
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    std::lock_guard lock(s->end_mutex);
    // Whole seconds are compared, rounded down, so an end 4.9 s ago counts as 4.
    if (s->ended && std::chrono::floor<std::chrono::seconds>(now - *s->ended) < kEndedReported)
      folders.push_back(folder);
  }
  return folders;
}

void Coding::stop_sessions_at_quit() {
  std::vector<SessionRef> running;
  for (const SessionRef& s : snapshot())
    if (!s->exited) running.push_back(s);
  // All are asked to stop before the one shared wait, so several sessions take no longer than one;
  // those still running afterwards are forced.
  for (const SessionRef& s : running) stop_coding_session(s, EndReason::app_quit);
  base::Clock& clock = computer_->clock();
  clock.wait_for(kForceAfter, [&] {
    return std::all_of(running.begin(), running.end(), [](const SessionRef& s) { return s->exited.load(); });
  });
  for (const SessionRef& s : running)
    if (!s->exited) s->child->end_group(true);
}

// A session whose process has exited still counts here until watch has recorded its end.
bool Coding::coding_session_running() const {
  for (const SessionRef& s : snapshot())
    if (!s->has_ended()) return true;
  return false;
}

}  // namespace dovrik::computer::code
