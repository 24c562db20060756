#pragma once
// Every look at and press on another app's controls runs as a job on a thread of its own with its own
// automation session; the caller waits for its one answer no longer than the job's time-out, and a job that
// overruns runs on alone and its answer is dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "base/json.h"
#include "platform/automation.h"

namespace dovrik::computer::apps {

inline constexpr std::chrono::seconds kControlJobTime{30};

// Abandoned jobs still running on one app beyond which a further job is refused rather than started.
inline constexpr std::size_t kAbandonedJobsPerApp = 2;

enum class JobOutcome {
  answered,
  no_answer,  // the time-out passed, the job broke, or the service could not be reached
  busy,       // too many earlier jobs on this app never answered and still run
};

struct JobResult {
  JobOutcome outcome = JobOutcome::no_answer;
  base::Json answer;  // when answered
};

class AutomationJobs {
 public:
  using Body = std::function<base::Json(platform::AutomationSession&)>;

  AutomationJobs(std::shared_ptr<const platform::Automation> automation, base::Clock& clock);

  // Runs `body` on a new thread for the app of `pid` and waits at most `timeout` (or until `stop`).
  JobResult run(std::uint32_t pid, std::chrono::seconds timeout, Body body, std::stop_token stop = {});

  // Jobs of the app that were given up on and have not ended yet.
  std::size_t abandoned(std::uint32_t pid) const;

  struct Shared;

 private:
  std::shared_ptr<const platform::Automation> automation_;
  base::Clock& clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace dovrik::computer::apps
