#pragma once
// Starting and waiting for the small outside programs of the host (zenity, fusermount3, openers).
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/unique_fd.h"

namespace dovrik::shell::host {

// The one owner of a started program: it is always reaped, by wait() or, when its owner lets go
// first, by a thread of its own, so no ended program stays a zombie.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, platform::host::UniqueFd out) : pid_(pid), out_(std::move(out)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Reads the captured standard output to its end and closes it; empty when it was not captured.
  std::string read_all();
  // Waits for the end: the exit code, or -1 when the program did not exit normally. Once.
  int wait();

 private:
  void let_go();
  pid_t pid_ = -1;
  platform::host::UniqueFd out_;
};

// No shell is involved: each argument reaches the program as it stands. The child starts with the default
// signal mask, standard input from /dev/null and standard error discarded.
std::expected<Child, std::string> spawn_child(const std::vector<std::string>& argv, bool capture_stdout);

std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace dovrik::shell::host
