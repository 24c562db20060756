#pragma once
// Programs for a test's home: real ones, with the package manager's programs laid under the home folder; the
// program's own executable where a test puts it; and, while a test sets a script, programs that the script
// answers instead of starting anything. Every scripted start is recorded.
#include <functional>
#include <mutex>
#include <vector>

#include "base/refusal.h"
#include "platform/host/programs.h"
#include "platform/programs.h"

namespace dovrik::testing {

class FakePrograms final : public platform::Programs {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  using Script = std::function<std::expected<platform::Finished, base::Refusal>(const Call&)>;

  explicit FakePrograms(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}

  std::expected<std::unique_ptr<platform::ChildProcess>, base::Refusal> start(
      const platform::ProgramRun& run) const override;
  std::optional<std::filesystem::path> npm_prefix() const override { return prefix_; }
  std::optional<std::filesystem::path> own_executable() const override {
    std::lock_guard lock(mutex_);
    return own_;
  }
  // The machine's processes but those of the other test programs that run beside this one.
  std::vector<platform::RunningProgram> running() const override;
  std::optional<std::filesystem::path> program_of(std::uint32_t pid) const override { return host_.program_of(pid); }

  void set_own_executable(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    own_ = std::move(path);
  }
  void set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  platform::host::SpawnPrograms host_;
  std::filesystem::path prefix_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> own_;
  Script script_;
  mutable std::vector<Call> calls_;
};

}  // namespace dovrik::testing
