/*
 * Starts outside programs by path, optionally with their output on a pipe, and collects their exit
 * codes. A started process belongs to one Child, which is either waited for or let go. With
 * captured output, read everything before waiting: a child blocked on a full pipe would never
 * exit.
 */
#include "shell/host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace dovrik::shell::host {

// The source is left with -1, so that only one object ever reaps the process.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    let_go();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
  }
  return *this;
}

Child::~Child() { let_go(); }

void Child::let_go() {
  out_.reset();
  if (pid_ <= 0) return;
  // A detached thread reaps the process, so dropping a Child neither blocks the caller nor leaves
  // a zombie.
  std::thread([pid = std::exchange(pid_, -1)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Reads until every write end is closed; a read error ends it early with what has arrived. The
// pipe is then closed, so a second call returns an empty string.
std::string Child::read_all() {
  std::string out;
  if (!out_) return out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  out_.reset();
  return out;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Giving up the pid first makes a second wait return -1 and leaves the destructor nothing to
  // reap.
  pid_t pid = std::exchange(pid_, -1);
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An exit with code 3 gives 3; a child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::expected<Child, std::string> spawn_child(const std::vector<std::string>& argv, bool capture_stdout) {
  if (argv.empty()) return std::unexpected("no program");
  int pipe_fds[2] = {-1, -1};
  if (capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  platform::host::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask; with SIGINT and SIGTERM blocked as in quit_signals.cpp, it
  // could not be ended by them.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int e = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy must go, or reading would never reach the end of the output.
  write_end.reset();
  // posix_spawn returns its error number instead of setting errno.
  if (e != 0) return std::unexpected(std::string(std::strerror(e)));
  return Child(pid, std::move(read_end));
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // With PATH "bin::/usr/bin", both "bin" and the empty entry are skipped and only /usr/bin is
    // searched.
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry would depend on the current folder
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace dovrik::shell::host
