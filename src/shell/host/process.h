#pragma once
// Starting and waiting for the small outside programs of the host shell (zenity).
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::shell::host {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output when captured, else -1
};

// No shell is involved: each argument reaches the program as it stands. The child starts with the default
// signal mask, standard input from /dev/null and standard error discarded.
std::expected<Child, std::string> spawn_child(const std::vector<std::string>& argv, bool capture_stdout);
// Reads the captured output to its end and closes it.
std::string read_all(int fd);
// The exit code, or -1 when the child did not exit normally.
int wait_child(pid_t pid);

std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace dovrik::shell::host
