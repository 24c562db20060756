#pragma once
// The long operations that acts start and leave running after their answer, and which of them ended lately.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "computer/road/answers.h"
#include "computer/works/fetched_program.h"

namespace dovrik::computer::works {

struct Fetching {
  std::optional<std::uint64_t> total;
  std::uint64_t got = 0;
};
// A program's installer, complete and inspected.
struct Fetched {
  programs::FetchedProgram program;
};
struct Failed {
  road::Refusal why;
};
struct Started {};
struct Answered {
  base::Json result;
};
using WorkState = std::variant<Fetching, Fetched, Failed, Started, Answered>;

struct Work {
  std::string id;
  std::string key;
  WorkState state;
  std::optional<base::Clock::TimePoint> finished_at;
};

inline constexpr std::chrono::seconds kDoneReported{600};
inline constexpr std::chrono::seconds kWorkKept{21600};

class Works {
 public:
  explicit Works(base::Clock& clock) : clock_(clock) {}
  Works(const Works&) = delete;
  Works& operator=(const Works&) = delete;

  // Appends a started work keyed "work:" + id and runs `body` with the id on a thread of its own, which is
  // not waited for: the body holds what it needs.
  void start_work(const std::string& id, std::function<void(const std::string& id)> body);
  void set_work_state(const std::string& id, WorkState state);
  std::optional<WorkState> work_state(const std::string& id) const;
  void finish_work(const std::string& id);
  // The first work of `key` that has not failed, or else a new one with the id `make_id` gives, fetching
  // nothing yet, in place of the failed ones. The id, and whether the work is new.
  std::pair<std::string, bool> join_or_start(const std::string& key, const std::function<std::string()>& make_id);
  // Removes every work with that id.
  void forget_work(const std::string& id);
  // Ids of the works that finished less than ten minutes ago, after dropping those finished six hours ago.
  std::vector<std::string> recently_done_works();

 private:
  base::Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Work> works_;
};

}  // namespace dovrik::computer::works
