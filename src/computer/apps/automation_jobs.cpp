#include "computer/apps/automation_jobs.h"

#include <atomic>

#include "base/runtime.h"

namespace dovrik::computer::apps {

struct AutomationJobs::Shared {
  std::mutex mutex;
  std::map<std::uint32_t, std::size_t> abandoned;  // by process id
};

namespace {

// One job's answer, handed from its thread to the waiting caller.
struct Channel {
  std::mutex mutex;
  std::atomic<bool> done{false};
  bool given_up = false;
  std::optional<base::Json> answer;
};

}  // namespace

AutomationJobs::AutomationJobs(std::shared_ptr<const platform::Automation> automation, base::Clock& clock)
    : automation_(std::move(automation)), clock_(clock), shared_(std::make_shared<Shared>()) {}

std::size_t AutomationJobs::abandoned(std::uint32_t pid) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->abandoned.find(pid);
  return it == shared_->abandoned.end() ? 0 : it->second;
}

JobResult AutomationJobs::run(std::uint32_t pid, std::chrono::seconds timeout, Body body, std::stop_token stop) {
  if (!automation_) return {};
  if (abandoned(pid) >= kAbandonedJobsPerApp) return {JobOutcome::busy, {}};
  auto channel = std::make_shared<Channel>();
  base::Clock* clock = &clock_;
  // A job another app never answers is given up on, not waited for: it holds no pool's thread.
  auto job = [automation = automation_, channel, body = std::move(body), clock, shared = shared_, pid] {
    std::optional<base::Json> answer;
    try {
      if (auto session = automation->session()) answer = body(*session);
    } catch (...) {
      // A broken job answers nothing, at once.
    }
    std::lock_guard lock(channel->mutex);
    channel->answer = std::move(answer);
    channel->done = true;
    if (channel->given_up) {
      std::lock_guard count(shared->mutex);
      if (--shared->abandoned[pid] == 0) shared->abandoned.erase(pid);
      return;
    }
    // The caller still waits, so its clock is still there.
    clock->notify();
  };
  if (!base::start_detached("dovrik-app-job", std::move(job))) return {};
  clock_.wait_for(timeout, [&] { return channel->done.load(); }, stop);
  std::lock_guard lock(channel->mutex);
  if (!channel->done) {
    channel->given_up = true;
    std::lock_guard count(shared_->mutex);
    ++shared_->abandoned[pid];
    return {};
  }
  if (!channel->answer) return {};
  return {JobOutcome::answered, std::move(*channel->answer)};
}

}  // namespace dovrik::computer::apps
