/*
 * Starts a program under test as a child process with a home, runtime folder and temporary folder
 * of its own, and follows it to its end. The constructor builds the environment and arguments and
 * spawns the child; running is the one place that collects its exit status, and signal, wait and
 * the destructor all go through it. Standard error goes either to a file in the home or to a pipe
 * that nobody reads until unread_errors is called. eventually is the polling loop behind the
 * waits.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/temp_home.h"

extern char** environ;

namespace dovrik::testing {

ProgramProcess::ProgramProcess(const std::filesystem::path& binary, const std::filesystem::path& home,
                               const std::vector<std::string>& args, Errors errors,
                               const std::vector<std::string>& environment) {
  std::filesystem::create_directories(runtime_folder(home));
  ::chmod(runtime_folder(home).c_str(), 0700);
  // The process id and the counter together keep the file names apart, both for several programs
  // of one test and for several test processes that share a home.
  static int counter = 0;
  stderr_file_ = home / ("stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".txt");

  std::vector<std::string> env_text;
  // The inherited environment passes through except for the variables named here. Most are set
  // afresh below; the display and desktop names stay out unless the caller gives them. The equals
  // sign in each name prevents a match with a longer one.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    bool ours = false;
    for (std::string_view name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "DISPLAY=",
                                  "WAYLAND_DISPLAY=", "XDG_DATA_DIRS=", "XDG_CONFIG_DIRS=", "XDG_CURRENT_DESKTOP=",
                                  "TMPDIR="})
      ours = ours || v.starts_with(name);
    if (!ours) env_text.emplace_back(v);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env_text.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + runtime_folder(home).string());
  // The desktop's apps and file kinds come from the home alone, as in TempHome.
  env_text.push_back("XDG_DATA_DIRS=" + (home / ".xdg-data").string());
  env_text.push_back("XDG_CONFIG_DIRS=" + (home / ".xdg-config").string());
  // Its temporary folder too, so that what it clears there at its start is never another test's.
  std::filesystem::create_directories(home / "tmp");
  env_text.push_back("TMPDIR=" + (home / "tmp").string());
  // The caller's settings come last and replace entries of the same name: LANG=C first removes
  // whatever starts with LANG=. Each setting must contain an equals sign, as the name is cut
  // there.
  for (const std::string& setting : environment) {
    std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name); });
    env_text.push_back(setting);
  }
  // The pointers are taken only now that env_text is complete, since a growing vector may move its
  // strings.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_text{binary.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_ends[2] = {-1, -1};
  // Both ends are close-on-exec, so the child keeps only the copy made as its descriptor 2. If the
  // pipe cannot be made, the errors go to the file instead.
  if (errors == Errors::unread_pipe && ::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    unread_ = pipe_ends[0];
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An empty mask, so that signals blocked in the test process are not blocked in the child, where
  // a SIGTERM would then have no effect.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A session of its own: no terminal to ask the member on, as when started from the desktop.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  // A failed start is not thrown: pid_ becomes -1, running gives false and wait returns no code.
  if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With the parent's write end closed, the pipe reaches its end once the child and any heirs of
  // its descriptor are gone.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
}

// SIGKILL cannot be caught, so the wait is normally short; it also reaps the child, which would
// otherwise remain as a zombie.
ProgramProcess::~ProgramProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  if (unread_ >= 0) ::close(unread_);
}

// Reaps the child when it has ended and keeps the code. Later calls stop at the first line,
// because a reaped process id may be given to another process.
bool ProgramProcess::running() {
  if (pid_ < 0 || code_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // An end by a signal is recorded as -1.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

void ProgramProcess::signal(int sig) {
  // The check just before keeps the signal from going to a process id that has already been
  // reaped.
  if (running()) ::kill(pid_, sig);
}

// Returns the exit code as soon as the child ends, or an empty value if it still runs at the
// limit; it is not killed then.
std::optional<int> ProgramProcess::wait(std::chrono::milliseconds limit) {
  eventually([&] { return !running(); }, limit);
  return code_;
}

std::string ProgramProcess::error_output() const { return read_file(stderr_file_); }

// Non-blocking reads take what is in the pipe now and return even while the child still holds it
// open. Bytes taken by one call are not seen by the next.
std::string ProgramProcess::unread_errors() {
  std::string text;
  if (unread_ < 0) return text;
  ::fcntl(unread_, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = ::read(unread_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Gives a process whose name is the one asked for: a copy of sleep under that name, running for
// 300 seconds unless it is ended sooner.
std::unique_ptr<ProgramProcess> process_named(const std::filesystem::path& home, const std::string& name) {
  std::filesystem::path program = home / "bin" / name;
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
  auto process = std::make_unique<ProgramProcess>(program, home, std::vector<std::string>{"300"});
  // Its name is the program's once it has started it, a moment after it began.
  std::filesystem::path comm = std::filesystem::path("/proc") / std::to_string(process->pid()) / "comm";
  // The kernel keeps only the first 15 bytes of a name and the file adds a line break, so a name
  // of 17 letters is compared without its last two.
  eventually([&] { return read_file(comm) == name.substr(0, 15) + "\n"; });
  return process;
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero, and once more after the last sleep.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace dovrik::testing
