/*
 * Starts programs with posix_spawn, follows them to their end and reads /proc for what else runs.
 * start() resolves the program, sets up its streams and returns a SpawnedProcess that owns the pid
 * and this side's pipe ends. Ending takes two steps: wait_end() sees the end but leaves a zombie,
 * and reap() then frees the id, so they must run in that order. The reaped_ flag, under a mutex,
 * keeps signals from going to an id that has been freed. Child wraps such a process and passes the
 * waiting to a detached thread when its owner lets go early.
 */
#include "platform/host/programs.h"
#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <pthread.h>

extern char** environ;

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

struct Pipe {
  UniqueFd read, write;
};

// O_CLOEXEC keeps both ends out of programs started meanwhile; the copies that dup2 makes in the
// child lose the flag and stay open there.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnedProcess final : public ChildProcess {
 public:
  SpawnedProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd errors)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)), errors_(std::move(errors)) {}

  ~SpawnedProcess() override {
    input_.reset();
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    // An owner that lets go of a program that still runs ends it; the id is freed only after that.
    siginfo_t info{};
    // With WNOHANG a program still running leaves si_pid at 0, and only then is the group killed.
    // SIGKILL cannot be caught or ignored, so the blocking waitpid below does not depend on the
    // program's cooperation.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
      ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::ptrdiff_t read_output(char* into, std::size_t size) override { return read_from(output_, into, size); }
  std::ptrdiff_t read_errors(char* into, std::size_t size) override { return read_from(errors_, into, size); }

  void write_input_and_close(std::string_view bytes) override {
    if (input_.get() >= 0 && !bytes.empty()) {
      // A program that stopped reading must not end this one with SIGPIPE.
      sigset_t pipe_only, before;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
      while (!bytes.empty()) {
        ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      // A SIGPIPE raised by the write stays pending while it is blocked, and restoring the mask
      // would deliver it. The zero timeout takes it off without waiting when there is none.
      timespec none{};
      while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
      }
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // Closed even when there was nothing to write, since the program sees the end of its input
    // only once this end is gone.
    input_.reset();
  }

  // Takes no lock, so end_group() can still signal the program while another thread blocks here.
  // An end by signal sets no exit code; nullopt means the wait itself failed.
  std::optional<ProgramEnd> wait_end() override {
    siginfo_t info{};
    for (;;) {
      // WNOWAIT keeps the ended program a zombie: its id and group stay ours until reap().
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno != EINTR) return std::nullopt;
    }
    ProgramEnd end;
    if (info.si_code == CLD_EXITED) end.exit_code = info.si_status;
    return end;
  }

  // The negative id addresses the whole process group, which start() numbers after the child's
  // pid, so helpers that stayed in the group get the signal too.
  void end_group(bool forced) override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(-pid_, forced ? SIGKILL : SIGTERM);
  }

  // Does not block: a program still running is left alone and reaped_ stays false. After
  // wait_end() the zombie is ready and is collected at once.
  void reap() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  }

 private:
  static std::ptrdiff_t read_from(const UniqueFd& fd, char* into, std::size_t size) {
    // A stream without a pipe looks like one at its end, for which read() also gives 0.
    if (fd.get() < 0) return 0;
    for (;;) {
      ssize_t n = ::read(fd.get(), into, size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  pid_t pid_;
  UniqueFd input_, output_, errors_;
  std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_
};

std::string read_small(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What /proc tells of one process.
std::optional<RunningProgram> process_facts(std::uint32_t pid) {
  std::string stat = read_small(fs::path("/proc") / std::to_string(pid) / "stat");
  // The name in parentheses may hold anything; the fields after its last ")" are plain.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  RunningProgram facts;
  facts.pid = pid;
  fields >> state >> facts.parent;
  std::string skip;
  // The state is field 3 and the parent field 4, so 17 skips pass fields 5 to 21. A line that
  // starts "7 (a) b) S 1" gives the name "a) b" and the parent 1.
  for (int i = 0; i < 17 && fields; ++i) fields >> skip;  // up to the start time, field 22
  std::uint64_t started = 0;
  if (fields >> started) facts.started = started;
  facts.name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
  return facts;
}

}  // namespace

std::optional<fs::path> SpawnPrograms::own_executable() const {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::vector<RunningProgram> SpawnPrograms::running() const {
  std::vector<RunningProgram> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must use up the whole name: "42" is a process, "self" fails to parse and "42x"
    // stops early. A process that ends before its stat file is read gives no facts and is left
    // out.
    if (err != std::errc() || ptr != name.data() + name.size()) continue;
    if (auto facts = process_facts(pid)) out.push_back(std::move(*facts));
  }
  return out;
}

// The link cannot be read for a process that is gone or that this user may not inspect; both give
// nullopt. The ten characters cut below include the blank, so "/usr/bin/x (deleted)" becomes
// "/usr/bin/x".
std::optional<fs::path> SpawnPrograms::program_of(std::uint32_t pid) const {
  std::error_code ec;
  fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string text = exe.string();
  // A replaced program shows as "name (deleted)".
  if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
  return fs::path(text);
}

std::expected<std::unique_ptr<ChildProcess>, base::Refusal> SpawnPrograms::start(const ProgramRun& run) const {
  auto failed = [](int error) { return std::unexpected(base::Refusal(std::strerror(error))); };
  // A bare name is looked for on the search path, as a shell would; a path is started as it stands.
  std::filesystem::path program = run.program;
  if (program.native().find('/') == std::string::npos) {
    auto found = find_on_path(program.native());
    if (!found) return std::unexpected(base::Refusal("program not found"));
    program = std::move(*found);
  }
  std::optional<Pipe> in, out, err;
  if (run.input == Stream::pipe && !(in = make_pipe())) return failed(errno);
  if (run.output == Stream::pipe && !(out = make_pipe())) return failed(errno);
  if (run.errors == Stream::pipe && !(err = make_pipe())) return failed(errno);

  // Each lifted above the numbers they go to first, so that no hand-on overwrites another's source.
  std::vector<UniqueFd> lifted;
  // With two descriptors this is 5: the copies land on 5 or higher, while their targets in the
  // child are 3 and 4, in the order of run.descriptors.
  const int past = 3 + static_cast<int>(run.descriptors.size());
  for (int fd : run.descriptors) {
    lifted.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, past));
    if (!lifted.back()) return failed(errno);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (std::size_t i = 0; i < lifted.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, lifted[i].get(), 3 + static_cast<int>(i));
  auto connect = [&](std::optional<Pipe>& pipe, int target, bool child_reads) {
    if (pipe) posix_spawn_file_actions_adddup2(&actions, child_reads ? pipe->read.get() : pipe->write.get(), target);
    else posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
  };
  connect(in, 0, true);
  connect(out, 1, false);
  connect(err, 2, false);
  // Takes effect in the child only, so the working folder that all threads here share does not
  // change. A relative program path with a slash is then resolved from run.folder.
  if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask pass through exec, so without this a program could start
  // deaf to SIGTERM because this one was.
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // The program sees the name it was asked for as argv[0], while posix_spawn gets the resolved
  // path.
  std::vector<std::string> argv_text{run.program.string()};
  argv_text.insert(argv_text.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must not change before the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return failed(error);
  // Only this side's ends move on; the child's ends close when in, out and err go out of scope.
  // Were the write end of the output kept open here, read_output() would never reach the end.
  return std::make_unique<SpawnedProcess>(pid, in ? std::move(in->write) : UniqueFd(),
                                          out ? std::move(out->read) : UniqueFd(),
                                          err ? std::move(err->read) : UniqueFd());
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::optional<std::string_view> search_path) {
  if (!search_path) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    search_path = path;
  }
  std::string_view rest = *search_path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // The last folder has no colon after it, which empties rest and ends the loop. "/a:b:/c" tries
    // /a and /c.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || !folder.starts_with('/')) continue;  // never the working folder
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    let_go();
    process_ = std::move(other.process_);
  }
  return *this;
}

Child::~Child() { let_go(); }

// Dropping process_ directly would run ~SpawnedProcess, which kills a program that still runs. The
// thread waits for the end instead, and the destructor then finds the process reaped.
void Child::let_go() {
  if (!process_) return;
  std::thread([process = std::move(process_)] {
    process->wait_end();
    process->reap();
  }).detach();
}

// Call it before wait(), which gives process_ away. A program that fills its output pipe also
// blocks until someone reads, so waiting first could hang.
std::string Child::read_all() {
  std::string out;
  if (!process_) return out;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = process_->read_output(buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// process_ is moved out first, so a second call gives -1 and ~Child has nothing left to do.
int Child::wait() {
  if (!process_) return -1;
  auto process = std::move(process_);
  auto end = process->wait_end();
  process->reap();
  return end && end->exit_code ? *end->exit_code : -1;
}

std::expected<Child, base::Refusal> spawn_child(const std::vector<std::string>& argv, bool capture_stdout) {
  if (argv.empty()) return std::unexpected(base::Refusal("no program"));
  ProgramRun run{argv.front(), {argv.begin() + 1, argv.end()}, {}, Stream::discard,
                 capture_stdout ? Stream::pipe : Stream::discard, Stream::discard};
  DOVRIK_TRY(started, SpawnPrograms().start(run));
  return Child(std::move(*started));
}

// The environment wins over ~/.npmrc, where the first usable prefix line counts. With HOME at
// /home/u, "prefix = ~/.npm" gives /home/u/.npm.
std::optional<std::filesystem::path> SpawnPrograms::npm_prefix() const {
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::ifstream npmrc(std::filesystem::path(home) / ".npmrc");
    std::string line;
    while (std::getline(npmrc, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
      if (key != "prefix") continue;
      std::string value = line.substr(eq + 1);
      auto start = value.find_first_not_of(" \t");
      auto end = value.find_last_not_of(" \t\r");
      if (start == std::string::npos) continue;
      value = value.substr(start, end - start + 1);
      if (value.starts_with("~/")) value = std::string(home) + value.substr(1);
      return std::filesystem::path(value);
    }
  }
  // Debian's npm lays global programs under /usr/local.
  return std::filesystem::path("/usr/local");
}

}  // namespace dovrik::platform::host
