#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace dovrik::base {

void log_line(std::string_view prefix, std::string_view text) {
  static std::mutex mutex;
  std::string line = "[" + std::string(prefix) + "] " + std::string(text) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace dovrik::base
