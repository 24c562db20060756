#pragma once
// A fake of the processes service: the program's own executable where a test puts it, and programs
// answered by a script the test sets; every run is recorded.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/processes.h"

namespace dovrik::testing {

class FakeProcesses final : public platform::Processes {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  using Script = std::function<std::expected<Finished, std::string>(const Call&)>;

  std::optional<std::filesystem::path> own_executable() const override {
    std::lock_guard lock(mutex_);
    return own_;
  }
  std::expected<Finished, std::string> run(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) override {
    Script script;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({program, args});
      script = script_;
    }
    if (!script) return std::unexpected(std::string("No such file or directory"));
    return script(Call{program, args});
  }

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
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> own_;
  Script script_;
  std::vector<Call> calls_;
};

}  // namespace dovrik::testing
