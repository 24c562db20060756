#include "computer/office/script_runner.h"

#include <atomic>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/programs.h"

namespace dovrik::computer::office {
namespace {

// An answer of any length arrives whole, up to a bound no app's answer nears.
constexpr std::size_t kMostOutput = 256u << 20;
constexpr std::size_t kMostErrors = 64u << 10;

// What the run's readers and waiter share with it; they may outlive the call when a descendant keeps a pipe open.
struct ScriptState {
  std::shared_ptr<platform::ChildProcess> child;
  std::mutex mutex;
  std::string output, errors;
  std::atomic<int> streams_open{2};
  bool listening = true;  // guarded by mutex: the caller still waits on the clock, which a reader may wake
  std::atomic<bool> ended{false};
  std::optional<platform::ProgramEnd> end;
};

void read_stream(const std::shared_ptr<ScriptState>& state, base::Clock& clock, bool errors) {
  char buffer[16384];
  for (;;) {
    std::ptrdiff_t n = errors ? state->child->read_errors(buffer, sizeof buffer)
                              : state->child->read_output(buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard lock(state->mutex);
    std::string& into = errors ? state->errors : state->output;
    const std::size_t cap = errors ? kMostErrors : kMostOutput;
    into.append(buffer, std::min<std::size_t>(cap - std::min(cap, into.size()), static_cast<std::size_t>(n)));
  }
  std::lock_guard lock(state->mutex);
  --state->streams_open;
  if (state->listening) clock.notify();
}

// Once the caller has its answer, a reader that ends later no longer touches the caller's clock.
struct StopListening {
  ScriptState& state;
  ~StopListening() {
    std::lock_guard lock(state.mutex);
    state.listening = false;
  }
};

}  // namespace

std::expected<std::string, road::Refusal> run_jxa(const ScriptRunner& runner, std::string_view script,
                                                  bool javascript, const std::vector<std::string>& arguments) {
  using road::Refusal;
  platform::ProgramRun run;
  run.program = "osascript";
  if (javascript) run.arguments = {"-l", "JavaScript"};
  run.arguments.insert(run.arguments.end(), {"-e", std::string(script)});
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.output = run.errors = platform::Stream::pipe;
  if (runner.programs == nullptr) return std::unexpected(Refusal("Could not reach the app: program not found"));
  auto started = runner.programs->start(run);
  if (!started) return std::unexpected(Refusal(fmt::format("Could not reach the app: {}", started.error().sentence)));

  base::Clock& clock = *runner.clock;
  auto state = std::make_shared<ScriptState>();
  state->child = std::shared_ptr<platform::ChildProcess>(std::move(*started));
  const base::Clock::TimePoint started_at = clock.now();
  StopListening stop_listening{*state};
  std::thread([state, &clock] { read_stream(state, clock, false); }).detach();
  std::thread([state, &clock] { read_stream(state, clock, true); }).detach();
  std::thread waiter([state, &clock] {
    state->end = state->child->wait_end();
    state->ended = true;
    clock.notify();
  });

  while (!state->ended) {
    if (clock.now() - started_at > runner.limit) {
      state->child->end_group(true);
      waiter.join();
      state->child->reap();
      return std::unexpected(Refusal("The app did not answer in time."));
    }
    // Asked again every 80 ms; the end itself wakes the wait, so an answer is not held back.
    clock.wait_for(kScriptPoll, [&] { return state->ended.load(); });
  }
  waiter.join();
  // A descendant that keeps a stream open does not hold the answer: a moment more, then what came.
  clock.wait_for(std::chrono::seconds(1), [&] { return state->streams_open.load() == 0; });
  state->child->reap();
  if (!state->end) return std::unexpected(Refusal("the script's end could not be learnt"));
  std::unique_lock lock(state->mutex);
  if (state->end->exit_code != 0)
    return std::unexpected(
        Refusal(base::utf8_first(base::trim_white_space(base::utf8_lossy(state->errors)), kScriptErrorCharacters)));
  return std::string(base::trim_white_space(state->output));
}

}  // namespace dovrik::computer::office
