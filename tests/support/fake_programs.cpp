/*
 * Starts real programs through the host, or, while a script is set, answers with a child that has
 * already ended and replays the script's output. It also filters the machine's process list so
 * that processes started by other test programs are left out. The script and the record of calls
 * are shared under a mutex, which is not held while a script or the host runs.
 */
#include "support/fake_programs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/refusal.h"

namespace dovrik::testing {
namespace {

// A program that has already ended, with the output and exit code a script gave.
class ScriptedChild final : public platform::ChildProcess {
 public:
  explicit ScriptedChild(platform::Finished finished) : finished_(std::move(finished)) {}
  std::uint32_t pid() const override { return 0; }
  std::ptrdiff_t read_output(char* into, std::size_t size) override {
    // Hands out what is left in pieces and then 0 for the end: 10 bytes read with a size of 4 come
    // as 4, 4, 2 and 0.
    std::size_t n = std::min(size, finished_.output.size() - read_);
    std::memcpy(into, finished_.output.data() + read_, n);
    read_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  std::ptrdiff_t read_errors(char*, std::size_t) override { return 0; }
  void write_input_and_close(std::string_view) override {}
  std::optional<platform::ProgramEnd> wait_end() override {
    platform::ProgramEnd end;
    // A negative code is not copied, so the end keeps its default exit code.
    if (finished_.exit_code >= 0) end.exit_code = finished_.exit_code;
    return end;
  }
  void end_group(bool) override {}
  void reap() override {}

 private:
  platform::Finished finished_;
  std::size_t read_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<platform::ChildProcess>, base::Refusal> FakePrograms::start(
    const platform::ProgramRun& run) const {
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded only while a script is set; starts passed to the host are not in calls().
    if (script_) calls_.push_back({run.program, run.arguments});
    script = script_;
  }
  if (!script) return host_.start(run);
  auto finished = script(Call{run.program, run.arguments});
  if (!finished) return std::unexpected(finished.error());
  return std::make_unique<ScriptedChild>(std::move(*finished));
}

std::vector<platform::RunningProgram> FakePrograms::running() const {
  // CTest runs test programs side by side; a process one of them started (a "figma" of a test) is not this one's.
  auto all = host_.running();
  // Points into all, which must not change while this map is in use.
  std::unordered_map<std::uint32_t, const platform::RunningProgram*> by_pid;
  for (const auto& p : all) by_pid[p.pid] = &p;
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto of_another_test = [&](const platform::RunningProgram& p) {
    const platform::RunningProgram* at = &p;
    // Climbs from the process through its parents. The limit of 64 steps ends the climb should the
    // parent links form a loop.
    for (int depth = 0; at != nullptr && depth < 64; ++depth) {
      // Tested before the name, so this program's own children are kept even when it is itself
      // called "dovrik_tests".
      if (at->pid == self) return false;
      if (at->name == "dovrik_tests") return true;
      auto up = by_pid.find(at->parent);
      // Stops at a parent that is not listed or at a process that is its own parent.
      at = up == by_pid.end() || up->first == at->pid ? nullptr : up->second;
    }
    return false;
  };
  std::vector<platform::RunningProgram> out;
  for (const auto& p : all)
    if (!of_another_test(p)) out.push_back(p);
  return out;
}

}  // namespace dovrik::testing
