#pragma once
// The system calls a piece of work makes, seen by the kernel's tracer from outside: the order in which a file
// reaches the disk and takes its name cannot be told from the files afterwards.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

// Runs `work` in a child process of this one, traced, and gives its fsync and fdatasync calls as
// "fsync {path of the descriptor}" and its renames as "rename", in the order they were made; none when the
// tracer cannot be used here (the reason in `why`).
std::optional<std::vector<std::string>> traced_syncs_and_renames(const std::function<void()>& work,
                                                                 std::string* why = nullptr);

}  // namespace dovrik::testing
