#include "computer/office/script_runner.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/programs.h"

namespace dovrik::computer::office {
namespace {

// An answer of any length arrives whole, up to a bound no app's answer nears.
constexpr std::size_t kMostOutput = 256u << 20;
constexpr std::size_t kMostErrors = 64u << 10;

}  // namespace

std::expected<std::string, road::Refusal> run_jxa(const ScriptRunner& runner, std::string_view script,
                                                  bool javascript, const std::vector<std::string>& arguments) {
  using road::Refusal;
  platform::ProgramRun run;
  run.program = "osascript";
  if (javascript) run.arguments = {"-l", "JavaScript"};
  run.arguments.insert(run.arguments.end(), {"-e", std::string(script)});
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  if (runner.programs == nullptr) return std::unexpected(Refusal("Could not reach the app: program not found"));
  // Asked again every 80 ms; the end itself wakes the wait, so an answer is not held back.
  auto ran = platform::run_bounded(*runner.programs, *runner.clock, std::move(run), {},
                                   platform::RunBounds{runner.limit, kMostOutput, kMostErrors, kScriptPoll});
  if (!ran) return std::unexpected(Refusal(fmt::format("Could not reach the app: {}", ran.error().sentence)));
  if (ran->timed_out) return std::unexpected(Refusal("The app did not answer in time."));
  if (!ran->end_learnt) return std::unexpected(Refusal("the script's end could not be learnt"));
  if (ran->exit_code != 0)
    return std::unexpected(
        Refusal(base::utf8_first(base::trim_white_space(base::utf8_lossy(ran->errors)), kScriptErrorCharacters)));
  return std::string(base::trim_white_space(ran->output));
}

}  // namespace dovrik::computer::office
