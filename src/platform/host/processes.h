/*
 * Host side of Processes, whose run blocks until the child has ended and answers a text when it
 * cannot be started.
 */
#pragma once
#include "platform/processes.h"

namespace dovrik::platform::host {

class HostProcesses final : public Processes {
 public:
  std::optional<std::filesystem::path> own_executable() const override;
  std::expected<Finished, std::string> run(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) override;
};

}  // namespace dovrik::platform::host
