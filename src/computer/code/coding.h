#pragma once
// The coding agent's sessions on this computer, the agents found, and the question lock of the coding
// questions: one `Coding` per running program, shared by the executor, the commands and the exit path.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "computer/road/answers.h"
#include "computer/code/agent_log.h"
#include "computer/code/coding_stop.h"
#include "platform/programs.h"

namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::works {
class Works;
}

namespace dovrik::computer::code {

using WorkList = works::Works;

inline constexpr std::chrono::seconds kSessionCap{7200};
inline constexpr std::chrono::seconds kForceAfter{5};
inline constexpr std::chrono::seconds kOutputGrace{5};
inline constexpr std::chrono::seconds kEndedReported{600};
inline constexpr std::chrono::seconds kAgentsKept{600};
inline constexpr std::size_t kEndedKept = 50;
inline constexpr std::size_t kErrorsKept = 2048;
// Bytes of one line of the agent's output, its line feed included; a longer line is cut and not read.
inline constexpr std::size_t kAgentLineLimit = 1u << 20;

struct CodingAgent {
  std::string version;
  std::filesystem::path path;
  bool supported = false;
};

struct CodingPlan {
  std::filesystem::path folder;
  std::string brief;
  std::string session;
  std::optional<std::string> resume;
  std::string mode = "acceptEdits";
};

class CodingSession {
 public:
  std::string session;
  std::filesystem::path folder;
  std::string brief;
  CodingAgent agent;
  std::string started_at;
  base::Clock::TimePoint started;
  base::Clock::Duration cap = kSessionCap;
  std::string mode;
  std::uint32_t pid = 0;

  mutable std::mutex log_mutex;
  AgentLog log;
  mutable std::mutex errors_mutex;
  std::string errors;
  mutable std::mutex end_mutex;
  std::optional<std::string> ended_at;
  std::optional<int> exit_code;
  std::optional<base::Clock::TimePoint> ended;
  std::atomic<bool> exited{false};
  std::atomic<bool> output_done{false};
  mutable std::mutex reason_mutex;
  std::optional<EndReason> reason;

  std::shared_ptr<platform::ChildProcess> child;

  bool has_ended() const {
    std::lock_guard lock(end_mutex);
    return ended_at.has_value();
  }
};

using SessionRef = std::shared_ptr<CodingSession>;

std::string_view end_reason_word(EndReason reason);
// running, failed, finished or stopped: a result event decides, then a stop, then the exit code.
std::string state_rule(bool ended, const AgentLog& log, bool stopped, std::optional<int> exit_code);
std::string session_state(const CodingSession& session, const AgentLog& log);

// Same folder as paths: component by component, a trailing separator not counting, names exact.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

class Coding {
 public:
  Coding(std::shared_ptr<Computer> computer, std::shared_ptr<WorkList> works);
  ~Coding();  // ends every agent still running and waits for the sessions' threads
  Coding(const Coding&) = delete;
  Coding& operator=(const Coding&) = delete;

  Computer& computer() const { return *computer_; }
  WorkList& works() const { return *works_; }
  const std::shared_ptr<WorkList>& works_shared() const { return works_; }
  // Held while a coding question is looked into and on the screen.
  std::mutex& question_lock() { return question_lock_; }

  // The session takes the plan's brief, which may be long; the rest of the plan stays as it was.
  std::expected<SessionRef, road::Refusal> start_coding_run(const CodingAgent& agent, CodingPlan&& plan);
  bool stop_coding_session(const SessionRef& session, EndReason reason);
  void stop_coding_sessions(const std::optional<std::string>& folder, EndReason reason);
  SessionRef find_coding_session(const std::filesystem::path& folder) const;
  SessionRef find_session_by_id(std::string_view id) const;
  // Newest first.
  std::vector<SessionRef> snapshot() const;
  std::size_t session_count() const;
  base::Json session_record(const CodingSession& session) const;
  std::vector<std::string> ended_coding_sessions() const;
  void stop_sessions_at_quit();
  bool coding_session_running() const;

  // The agents found, newest first, reused for up to 599 s while the newest is supported.
  std::vector<CodingAgent> find_coding_agents();

  std::string folder_label(const std::filesystem::path& folder) const;
  std::string folder_display_path(const std::filesystem::path& folder) const;

 private:
  void start_threads(const SessionRef& session);
  void watch(const SessionRef& session);
  // Runs `body` on a thread of its own; the destructor waits for every such thread.
  void add_thread(std::function<void()> body);

  std::shared_ptr<Computer> computer_;
  std::shared_ptr<WorkList> works_;
  std::mutex question_lock_;
  mutable std::mutex sessions_mutex_;
  std::vector<SessionRef> sessions_;  // oldest first
  std::atomic<bool> closing_{false};
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  std::size_t live_threads_ = 0;

  std::mutex agents_mutex_;
  std::optional<std::vector<CodingAgent>> agents_;
  base::Clock::TimePoint agents_stored_{};
};

}  // namespace dovrik::computer::code
