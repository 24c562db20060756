/*
 * Keeps a list of long-running works, guarded by one mutex, that other threads add to, update and
 * query by id. A work enters through start_work, which runs a body on its own thread, or through
 * join_or_start, which only records it and leaves the fetching to the caller. set_work_state then
 * moves it along and wakes those waiting on the clock. The finish time decides how long a work is
 * reported and when it is dropped.
 */
#include "computer/works/works.h"

#include <algorithm>

#include "base/runtime.h"

namespace dovrik::computer::works {
namespace {

long long whole_seconds(base::Clock::Duration d) { return std::chrono::floor<std::chrono::seconds>(d).count(); }

}  // namespace

void Works::start_work(const std::string& id, std::function<void(const std::string& id)> body) {
  {
    std::lock_guard lock(mutex_);
    // Listed before the thread starts, because the body may set its state at once and
    // set_work_state ignores an id it does not find.
    works_.push_back(Work{id, "work:" + id, Started{}, std::nullopt});
  }
  // A work runs for as long as it takes, so it holds no pool's thread and not the runtime's end.
  if (!base::start_detached("dovrik-work", [body = std::move(body), id] { body(id); }))
    set_work_state(id, Failed{base::Refusal("The work could not start on this computer.")});
}

void Works::set_work_state(const std::string& id, WorkState state) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.id == id; });
    if (it == works_.end()) return;
    bool finished = std::holds_alternative<Failed>(state) || std::holds_alternative<Answered>(state) ||
                    std::holds_alternative<Fetched>(state);
    // Going back to Started or Fetching clears the finish time, so a resumed work is neither
    // reported as done nor dropped by age.
    it->finished_at = finished ? std::optional(clock_.now()) : std::nullopt;
    it->state = std::move(state);
  }
  // Acts that wait on the clock for a work look again; never under the list's lock.
  clock_.notify();
}

std::optional<WorkState> Works::work_state(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.id == id; });
  if (it == works_.end()) return std::nullopt;
  return it->state;
}

std::pair<std::string, bool> Works::join_or_start(const std::string& key, const std::function<std::string()>& make_id) {
  std::string id = make_id();  // made outside the lock: it reads the system's random source
  std::lock_guard lock(mutex_);
  // A work that is already Fetched or Answered is joined too, so its result is reused for as long
  // as it stays listed; the fresh id is then discarded.
  for (const Work& w : works_)
    if (w.key == key && !std::holds_alternative<Failed>(w.state)) return {w.id, false};
  std::erase_if(works_, [&](const Work& w) { return w.key == key; });
  works_.push_back(Work{id, key, Fetching{}, std::nullopt});
  return {id, true};
}

void Works::forget_work(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(works_, [&](const Work& w) { return w.id == id; });
}

void Works::finish_work(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.id == id; });
  // Stamps the time but leaves the state as it is and does not notify the clock.
  if (it != works_.end()) it->finished_at = clock_.now();
}

std::vector<std::string> Works::recently_done_works() {
  std::lock_guard lock(mutex_);
  // Works without a finish time stay, however old. Seconds are floored: at 21,599.9 s the age
  // counts as 21,599 and the work is kept, at 21,600 s it goes.
  std::erase_if(works_, [&](const Work& w) {
    return w.finished_at && whole_seconds(clock_.now() - *w.finished_at) >= kWorkKept.count();
  });
  std::vector<std::string> ids;
  for (const Work& w : works_)
    if (w.finished_at && whole_seconds(clock_.now() - *w.finished_at) < kDoneReported.count()) ids.push_back(w.id);
  return ids;
}

}  // namespace dovrik::computer::works
