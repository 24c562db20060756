#pragma once
// Other programs the system starts and waits for.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::platform {

class Processes {
 public:
  virtual ~Processes() = default;

  struct Finished {
    int exit_code = -1;  // -1 when it did not end by exiting
    std::string output;  // standard output, whole
  };

  // The running program's own executable; none when the system cannot tell.
  virtual std::optional<std::filesystem::path> own_executable() const = 0;
  // Starts `program` with `args` as separate arguments (no shell), standard input empty and standard error
  // dropped, and waits for it to end, however long that takes. Fails with the system's text when it cannot start.
  virtual std::expected<Finished, std::string> run(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) = 0;
};

}  // namespace dovrik::platform
