#pragma once
// Other programs: starting them (an argument vector, never a shell, the member's environment, a process group
// of the program's own, pipes to their standard streams), and reading which programs run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/refusal.h"

namespace dovrik::platform {

enum class Stream { discard, pipe };

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;  // the working folder; empty keeps this program's own
  Stream input = Stream::discard;
  Stream output = Stream::discard;
  Stream errors = Stream::discard;
  std::vector<int> descriptors = {};  // open descriptors of this program handed on to it as 3, 4, ... in order
};

struct ProgramEnd {
  std::optional<int> exit_code;  // none when it did not exit by itself
};

// A started program. It stays unreaped until `reap`, so neither its id nor its group can be another
// process's while this side may still signal them. Reads, the input, waits and signals may come from
// different threads.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // The next bytes of standard output (or error); 0 at the end, negative on a read error.
  virtual std::ptrdiff_t read_output(char* into, std::size_t size) = 0;
  virtual std::ptrdiff_t read_errors(char* into, std::size_t size) = 0;
  // Writes all the bytes (errors ignored) and closes standard input, so the program sees its end.
  virtual void write_input_and_close(std::string_view bytes) = 0;
  // Blocks until the program has ended; none when it cannot be waited on.
  virtual std::optional<ProgramEnd> wait_end() = 0;
  // Asks the program's whole group to end; `forced` ends it at once. Nothing once reaped.
  virtual void end_group(bool forced) = 0;
  // Lets the system forget the ended program; no signal goes to its id afterwards.
  virtual void reap() = 0;
};

// A program running on this computer, as the system lists it.
struct RunningProgram {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::optional<std::uint64_t> started;  // in the system's ticks since it booted
  std::string name;                      // the process's own short name
};

class Programs {
 public:
  virtual ~Programs() = default;
  // The system's error text when the program cannot be started.
  virtual std::expected<std::unique_ptr<ChildProcess>, base::Refusal> start(const ProgramRun& run) const = 0;
  // The global prefix of the JavaScript package manager, where its programs are laid; none when unknown.
  virtual std::optional<std::filesystem::path> npm_prefix() const = 0;
  // The running program's own executable; none when the system cannot tell.
  virtual std::optional<std::filesystem::path> own_executable() const = 0;
  // Every program running now, in no order.
  virtual std::vector<RunningProgram> running() const = 0;
  // The program file of a running process; none when the system cannot tell.
  virtual std::optional<std::filesystem::path> program_of(std::uint32_t pid) const = 0;
};

struct Finished {
  int exit_code = -1;  // -1 when it did not end by exiting
  std::string output;  // standard output, whole
};

// Starts `program` with `args`, standard input empty and standard error dropped, and waits for it to end,
// however long that takes. The system's error text when it cannot start.
std::expected<Finished, base::Refusal> run_to_end(const Programs& programs, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

struct BoundedRun {
  std::optional<int> exit_code;  // none when it did not exit by itself (also when it was ended at the limit)
  bool timed_out = false;
  std::string output;  // at most the cap
  std::string errors;  // standard error, at most its cap, where it was asked for
  bool end_learnt = false;  // false when the system could not tell how the program ended
};

struct RunBounds {
  std::optional<base::Clock::Duration> limit;  // none: however long it takes
  std::size_t output_cap = 0;
  std::size_t errors_cap = 0;  // 0: standard error is not kept
  // With a poll, the time is looked at every `poll` and the program is ended only once more than `limit` has
  // passed (exactly `limit` still waits); without, it is ended at `limit`.
  std::optional<base::Clock::Duration> poll;
};

// Starts `run` with its output captured, hands it `input` (or an empty input) and keeps at most `output_cap`
// bytes of what it prints; a program still running at `limit` (none: however long it takes) is ended with its
// group. The system's error text when it cannot start.
std::expected<BoundedRun, base::Refusal> run_bounded(const Programs& programs, base::Clock& clock, ProgramRun run,
                                                     std::string_view input, std::optional<base::Clock::Duration> limit,
                                                     std::size_t output_cap);
std::expected<BoundedRun, base::Refusal> run_bounded(const Programs& programs, base::Clock& clock, ProgramRun run,
                                                     std::string_view input, const RunBounds& bounds);

}  // namespace dovrik::platform
