#pragma once
// The one place this program starts others: posix_spawn with an argument vector, the environment of this
// program, and a new process group; the one search of PATH; and the one reader of what runs.
#include <sys/types.h>

#include <optional>
#include <string_view>

#include "base/refusal.h"
#include "platform/programs.h"

namespace dovrik::platform::host {

class SpawnPrograms final : public Programs {
 public:
  std::expected<std::unique_ptr<ChildProcess>, base::Refusal> start(const ProgramRun& run) const override;
  std::optional<std::filesystem::path> npm_prefix() const override;
  // From /proc.
  std::optional<std::filesystem::path> own_executable() const override;
  std::vector<RunningProgram> running() const override;
  std::optional<std::filesystem::path> program_of(std::uint32_t pid) const override;
};

// The first executable file named `name` in the folders of `search_path` (PATH when none is given); a folder
// named relative to the working one is passed over.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::optional<std::string_view> search_path = std::nullopt);

// A small program of the host (zenity, fusermount3, an opener) that is always reaped: by wait() or, when its
// owner lets go first, by a thread of its own, so no ended program stays a zombie.
class Child {
 public:
  Child() = default;
  explicit Child(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}
  Child(Child&& other) noexcept = default;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return process_ ? static_cast<pid_t>(process_->pid()) : -1; }
  // Reads the captured standard output to its end; empty when it was not captured.
  std::string read_all();
  // Waits for the end: the exit code, or -1 when the program did not exit normally. Once.
  int wait();

 private:
  void let_go();
  std::unique_ptr<ChildProcess> process_;
};

// `argv` starts with the program's path; standard input is empty and standard error discarded.
std::expected<Child, base::Refusal> spawn_child(const std::vector<std::string>& argv, bool capture_stdout);

}  // namespace dovrik::platform::host
