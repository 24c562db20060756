/*
 * Runs a program once under the shared time and output limits, and offers two stricter readings of
 * the result. run_captured insists on exit code 0, while run_program insists on JSON that came in
 * time.
 */
#include "computer/code/run_captured.h"

#include "base/text.h"

namespace dovrik::computer::code {

std::optional<RunOutcome> run_bounded(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      std::string_view input) {
  platform::ProgramRun run;
  run.program = program;
  run.arguments = arguments;
  // A run cut off by the time limit still returns an outcome, marked timed_out; none means there
  // was no run to report.
  auto outcome = platform::run_bounded(programs, clock, std::move(run), input, kRunLimit, kRunOutputCap);
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

std::optional<std::string> run_captured(const platform::Programs& programs, base::Clock& clock,
                                        const std::filesystem::path& program, std::string_view argument) {
  auto outcome = run_bounded(programs, clock, program, {std::string(argument)});
  if (!outcome || outcome->exit_code != 0) return std::nullopt;
  // Output that is not UTF-8 gives an empty string, so the caller can still tell that the program
  // ran and succeeded.
  return base::is_valid_utf8(outcome->output) ? outcome->output : std::string();
}

std::optional<base::Json> run_program(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input) {
  auto outcome = run_bounded(programs, clock, program, arguments, input.value_or(""));
  if (!outcome || outcome->timed_out) return std::nullopt;
  // Parses without exceptions; bad text comes back as a discarded value.
  base::Json value = base::Json::parse(outcome->output, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace dovrik::computer::code
