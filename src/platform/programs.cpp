#include "platform/programs.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform {
namespace {

// What the run's own threads share with it; they may outlive the call when a descendant keeps a pipe open.
struct RunState {
  std::shared_ptr<ChildProcess> child;
  std::mutex mutex;
  std::string output;
  std::atomic<bool> ended{false};
  std::atomic<bool> read_all{false};
  std::optional<ProgramEnd> end;
};

}  // namespace

std::expected<BoundedRun, base::Refusal> run_bounded(const Programs& programs, base::Clock& clock, ProgramRun run,
                                                     std::string_view input, std::optional<base::Clock::Duration> limit,
                                                     std::size_t output_cap) {
  run.input = Stream::pipe;
  run.output = Stream::pipe;
  DOVRIK_TRY(started, programs.start(run));
  auto state = std::make_shared<RunState>();
  state->child = std::shared_ptr<ChildProcess>(std::move(*started));
  base::Clock::TimePoint started_at = clock.now();

  std::thread([state, output_cap, &clock] {
    char buffer[8192];
    for (;;) {
      std::ptrdiff_t n = state->child->read_output(buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(state->mutex);
      std::size_t room = output_cap - std::min(output_cap, state->output.size());
      state->output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    state->read_all = true;
    clock.notify();
  }).detach();
  std::thread waiter([state, &clock] {
    state->end = state->child->wait_end();
    state->ended = true;
    clock.notify();
  });
  // An input the program does not read would hold the writer past the limit: it is handed over on its own thread.
  if (input.empty()) state->child->write_input_and_close(input);
  else std::thread([state, bytes = std::string(input)] { state->child->write_input_and_close(bytes); }).detach();

  BoundedRun outcome;
  if (limit && !clock.wait_until(started_at + *limit, [&] { return state->ended.load(); })) {
    outcome.timed_out = true;
    state->child->end_group(true);
  }
  waiter.join();
  if (state->end && !outcome.timed_out) outcome.exit_code = state->end->exit_code;
  // A descendant that keeps the output open does not hold the caller: a moment more, then what came.
  clock.wait_for(std::chrono::seconds(1), [&] { return state->read_all.load(); });
  state->child->reap();
  std::lock_guard lock(state->mutex);
  outcome.output = state->output;
  return outcome;
}

std::expected<Finished, base::Refusal> run_to_end(const Programs& programs, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  DOVRIK_TRY(child, programs.start(ProgramRun{program, args, {}, Stream::discard, Stream::pipe, Stream::discard}));
  Finished finished;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = (*child)->read_output(buffer, sizeof buffer)) > 0;)
    finished.output.append(buffer, static_cast<std::size_t>(n));
  auto end = (*child)->wait_end();
  (*child)->reap();
  if (end && end->exit_code) finished.exit_code = *end->exit_code;
  return finished;
}

}  // namespace dovrik::platform
