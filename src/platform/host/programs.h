#pragma once
#include "platform/programs.h"

namespace dovrik::platform::host {

// posix_spawn with an argument vector, the environment of this program, and a new process group.
class SpawnPrograms final : public Programs {
 public:
  std::expected<std::unique_ptr<ChildProcess>, std::string> start(const ProgramRun& run) const override;
  std::optional<std::filesystem::path> npm_prefix() const override;
};

}  // namespace dovrik::platform::host
