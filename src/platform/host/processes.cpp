/*
 * Finds the running program through Linux's /proc and runs other programs to their end, collecting
 * their output and exit code.
 */
#include "platform/host/processes.h"

#include "platform/host/programs.h"

namespace dovrik::platform::host {

std::optional<std::filesystem::path> HostProcesses::own_executable() const {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::expected<Processes::Finished, std::string> HostProcesses::run(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn_child(argv, true);
  if (!child) return std::unexpected(child.error());
  Finished finished;
  // Read before waiting: a child whose pipe is full blocks until someone reads, so waiting first
  // could leave both stuck.
  finished.output = child->read_all();
  finished.exit_code = child->wait();
  return finished;
}

}  // namespace dovrik::platform::host
