#pragma once
// A daemon started for a test that says where it listens on the first line of its standard output; it is
// ended by its process id when this goes.
#include <string>
#include <vector>

#include <sys/types.h>

namespace dovrik::testing {

class ReportingDaemon {
 public:
  // `args` begins with the program, found on PATH; its standard error goes nowhere.
  explicit ReportingDaemon(std::vector<std::string> args);
  ~ReportingDaemon();
  ReportingDaemon(const ReportingDaemon&) = delete;
  ReportingDaemon& operator=(const ReportingDaemon&) = delete;

  // Empty when it could not be started or said nothing.
  const std::string& first_line() const { return first_line_; }
  // Its process id; -1 when it could not be started.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace dovrik::testing
