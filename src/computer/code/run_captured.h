#pragma once
// Running another program once for what it prints, always within a time limit and an output cap.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "platform/programs.h"

namespace dovrik::computer::code {

inline constexpr std::chrono::seconds kRunLimit{10};
inline constexpr std::size_t kRunOutputCap = 4u << 20;

using RunOutcome = platform::BoundedRun;  // its output at most kRunOutputCap bytes

// Starts the program with standard error discarded, hands it `input` (or an empty input) and reads its
// output; a program still running after kRunLimit is ended with its group. None when it cannot start.
std::optional<RunOutcome> run_bounded(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      std::string_view input = {});

// The output of a run that exited with code 0 (empty when it is not UTF-8); otherwise none.
std::optional<std::string> run_captured(const platform::Programs& programs, base::Clock& clock,
                                        const std::filesystem::path& program, std::string_view argument);

// The program's output read as one JSON value, whatever its exit code; none when it is not JSON.
std::optional<base::Json> run_program(const platform::Programs& programs, base::Clock& clock,
                                      const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input);

}  // namespace dovrik::computer::code
