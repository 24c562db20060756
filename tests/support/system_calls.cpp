/*
 * Forks a child that runs the given work under ptrace, and follows it from stop to stop, noting
 * syncs and renames as they are entered. The child first stops itself, so that the parent can set
 * its trace options before the work begins. Signals meant for the child are passed on at the next
 * step. A list comes back only when the child exited with 0.
 */
#include "support/system_calls.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace dovrik::testing {

std::optional<std::vector<std::string>> traced_syncs_and_renames(const std::function<void()>& work,
                                                                 std::string* why) {
#if !defined(__x86_64__)
  if (why != nullptr) *why = "the tracer reads x86-64 registers only";
  return std::nullopt;
#else
  const pid_t child = ::fork();
  if (child < 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return std::nullopt;
  }
  if (child == 0) {
    // Exiting rather than stopping makes the parent's first WIFSTOPPED check fail, so it gives no
    // list.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(90);
    ::raise(SIGSTOP);
    // Runs on the child's copy of memory, so changes to captured variables do not reach the
    // caller. The _exit that follows skips the exit handlers and buffered streams inherited from
    // the parent.
    work();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    if (why != nullptr) *why = "the traced child did not stop";
    return std::nullopt;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  std::vector<std::string> calls;
  // A system call stops the child twice, on entry and on exit. `entering` flips at each of these
  // stops, so that a call is noted once.
  bool entering = true, ended = false;
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0) break;
    if (::waitpid(child, &status, 0) != child) break;
    if ((ended = WIFEXITED(status) || WIFSIGNALED(status))) break;
    signal = 0;
    if (!WIFSTOPPED(status)) continue;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a system call stop: such a stop reads 133
    // (5 + 128), a plain SIGTRAP 5.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // Kept for the next PTRACE_SYSCALL, which delivers it; passing 0 there would swallow the
      // signal. `entering` stays as it is, since this was no system call stop.
      signal = WSTOPSIG(status);
      continue;
    }
    if (entering) {
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
      const auto number = static_cast<long>(regs.orig_rax);
      if (number == SYS_fsync || number == SYS_fdatasync) {
        std::error_code ignored;
        // rdi holds the call's first argument, the descriptor. The child is held at the entry, so
        // the link in /proc still tells which file it is about to sync; if it cannot be read, the
        // path is left empty.
        auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(child) + "/fd/" + std::to_string(static_cast<int>(regs.rdi)), ignored);
        calls.push_back("fsync " + target.string());
      } else if (number == SYS_rename || number == SYS_renameat || number == SYS_renameat2) {
        calls.push_back("rename");
      }
    }
    entering = !entering;
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (why != nullptr) *why = "the traced work did not end well";
    return std::nullopt;
  }
  return calls;
#endif
}

}  // namespace dovrik::testing
