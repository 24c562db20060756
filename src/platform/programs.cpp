#include "platform/programs.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <system_error>

#include "base/runtime.h"

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform {
namespace {

// What the run's own threads share with it; they may outlive the call when a descendant keeps a pipe open.
struct RunState {
  std::shared_ptr<ChildProcess> child;
  std::mutex mutex;
  std::string output, errors;  // guarded by mutex
  std::atomic<int> streams_open{0};
  bool listening = true;  // guarded by mutex: the caller still waits on the clock, which a thread may wake
  std::atomic<bool> ended{false};
  std::optional<ProgramEnd> end;
  std::promise<void> waited;

  // Wakes the caller's waits while it waits; a thread that ends later no longer touches the caller's clock.
  void wake(base::Clock& clock) {
    std::lock_guard lock(mutex);
    if (listening) clock.notify();
  }
};

// Once the caller has its outcome, the threads that end later leave its clock alone.
struct StopListening {
  RunState& state;
  ~StopListening() {
    std::lock_guard lock(state.mutex);
    state.listening = false;
  }
};

void read_stream(RunState& state, base::Clock& clock, bool errors, std::size_t cap) {
  char buffer[16384];
  for (;;) {
    std::ptrdiff_t n = errors ? state.child->read_errors(buffer, sizeof buffer)
                              : state.child->read_output(buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard lock(state.mutex);
    std::string& into = errors ? state.errors : state.output;
    into.append(buffer, std::min<std::size_t>(cap - std::min(cap, into.size()), static_cast<std::size_t>(n)));
  }
  --state.streams_open;
  state.wake(clock);
}

std::string no_thread_text() { return std::make_error_code(std::errc::resource_unavailable_try_again).message(); }

}  // namespace

std::expected<BoundedRun, base::Refusal> run_bounded(const Programs& programs, base::Clock& clock, ProgramRun run,
                                                     std::string_view input, std::optional<base::Clock::Duration> limit,
                                                     std::size_t output_cap) {
  return run_bounded(programs, clock, std::move(run), input, RunBounds{limit, output_cap, 0, std::nullopt});
}

std::expected<BoundedRun, base::Refusal> run_bounded(const Programs& programs, base::Clock& clock, ProgramRun run,
                                                     std::string_view input, const RunBounds& bounds) {
  run.input = Stream::pipe;
  run.output = Stream::pipe;
  if (bounds.errors_cap > 0) run.errors = Stream::pipe;
  DOVRIK_TRY(started, programs.start(run));
  auto state = std::make_shared<RunState>();
  state->child = std::shared_ptr<ChildProcess>(std::move(*started));
  std::future<void> waited = state->waited.get_future();
  base::Clock::TimePoint started_at = clock.now();
  StopListening stop_listening{*state};

  // The readers, the waiter and the input are the run's own named threads: a descendant may hold a pipe past
  // the call, and a pool's thread would wait with it.
  state->streams_open = bounds.errors_cap > 0 ? 2 : 1;
  bool threads = base::start_detached("dovrik-output", [state, cap = bounds.output_cap, &clock] {
    read_stream(*state, clock, false, cap);
  });
  if (threads && bounds.errors_cap > 0)
    threads = base::start_detached("dovrik-errors", [state, cap = bounds.errors_cap, &clock] {
      read_stream(*state, clock, true, cap);
    });
  if (threads)
    threads = base::start_detached("dovrik-waiter", [state, &clock] {
      state->end = state->child->wait_end();
      state->ended = true;
      state->wake(clock);
      state->waited.set_value();
    });
  if (!threads) {
    state->child->end_group(true);
    state->child->wait_end();
    state->child->reap();
    return std::unexpected(base::Refusal(no_thread_text()));
  }
  // An input the program does not read would hold the writer past the limit: it is handed over on its own thread.
  if (input.empty()) state->child->write_input_and_close(input);
  else if (!base::start_detached("dovrik-input", [state, bytes = std::string(input)] {
             state->child->write_input_and_close(bytes);
           }))
    state->child->write_input_and_close({});

  BoundedRun outcome;
  if (bounds.limit && bounds.poll) {
    while (!state->ended) {
      if (clock.now() - started_at > *bounds.limit) {
        outcome.timed_out = true;
        break;
      }
      clock.wait_for(*bounds.poll, [&] { return state->ended.load(); });
    }
  } else if (bounds.limit && !clock.wait_until(started_at + *bounds.limit, [&] { return state->ended.load(); })) {
    outcome.timed_out = true;
  }
  if (outcome.timed_out) state->child->end_group(true);
  waited.wait();
  outcome.end_learnt = state->end.has_value();
  if (state->end && !outcome.timed_out) outcome.exit_code = state->end->exit_code;
  // A descendant that keeps a stream open does not hold the caller: a moment more, then what came.
  clock.wait_for(std::chrono::seconds(1), [&] { return state->streams_open.load() == 0; });
  state->child->reap();
  std::lock_guard lock(state->mutex);
  outcome.output = state->output;
  outcome.errors = state->errors;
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
