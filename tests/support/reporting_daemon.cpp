/*
 * Spawns a daemon with a pipe as its standard output and holds the constructor until a first line,
 * the end of the output or a read error arrives. The destructor sends SIGTERM to that process id
 * and then reaps it, so that no zombie stays behind.
 */
#include "support/reporting_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dovrik::testing {

ReportingDaemon::ReportingDaemon(std::vector<std::string> args) {
  int out[2];
  if (args.empty() || ::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // The parent's own write end is closed by now; otherwise a daemon that exits without a newline
  // would leave this loop waiting for good.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first_line_.push_back(c);
  ::close(out[0]);
}

ReportingDaemon::~ReportingDaemon() {
  // kill treats 0 and -1 as whole groups of processes, so a daemon that never started must not
  // reach it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace dovrik::testing
