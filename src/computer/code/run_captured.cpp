#include "computer/code/run_captured.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace dovrik::computer::code {
namespace {

// What the run's own threads share with it; they may outlive the call when a descendant keeps a pipe open.
struct RunState {
  std::shared_ptr<platform::ChildProcess> child;
  std::mutex mutex;
  std::string output;
  std::atomic<bool> ended{false};
  std::atomic<bool> read_all{false};
  std::optional<platform::ProgramEnd> end;
};

}  // namespace

std::optional<RunOutcome> run_bounded(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      std::string_view input) {
  platform::ProgramRun run{program, arguments, {}, platform::Stream::pipe, platform::Stream::pipe,
                           platform::Stream::discard};
  auto started = programs.start(run);
  if (!started) return std::nullopt;
  auto state = std::make_shared<RunState>();
  state->child = std::shared_ptr<platform::ChildProcess>(std::move(*started));
  base::Clock::TimePoint deadline = clock.now() + kRunLimit;

  std::thread([state, &clock] {
    char buffer[8192];
    for (;;) {
      std::ptrdiff_t n = state->child->read_output(buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(state->mutex);
      std::size_t room = kRunOutputCap - std::min(kRunOutputCap, state->output.size());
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
  state->child->write_input_and_close(input);

  RunOutcome outcome;
  if (!clock.wait_until(deadline, [&] { return state->ended.load(); })) {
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

std::optional<std::string> run_captured(const platform::Programs& programs, base::Clock& clock,
                                        const std::filesystem::path& program, std::string_view argument) {
  auto outcome = run_bounded(programs, clock, program, {std::string(argument)});
  if (!outcome || outcome->exit_code != 0) return std::nullopt;
  return base::is_valid_utf8(outcome->output) ? outcome->output : std::string();
}

std::optional<base::Json> run_program(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input) {
  auto outcome = run_bounded(programs, clock, program, arguments, input.value_or(""));
  if (!outcome || outcome->timed_out) return std::nullopt;
  base::Json value = base::Json::parse(outcome->output, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace dovrik::computer::code
