#pragma once
// How many threads this process has now, for tests and benches that check what work leaves behind.
#include <cstddef>
#include <filesystem>
#include <iterator>

namespace dovrik::testing {

inline std::size_t threads_of_this_process() {
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace dovrik::testing
