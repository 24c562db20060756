/*
 * Mounts cloud folders below a temporary home and runs outside programs against them. A session
 * makes the home and the service; mount() registers the sync root and then connects it, and
 * start() and run() launch tools whose output lands in the home's scratch folder. Teardown has a
 * fixed order: the service goes first, then leftover mounts are detached, then the home is
 * deleted, so that deletion does not walk into a live mount. Which mounts exist is read from
 * /proc/self/mountinfo, not from the service.
 */
#include "support/cloud_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/refusal.h"
#include "platform/host/cloud_files_mount.h"

extern char** environ;

namespace dovrik::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Mount points under `root` from the kernel's own table (octal escapes undone).
std::vector<std::string> mounts_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, source, target;
    // The fifth field is the mount point; from "41 29 0:52 / /tmp/a rw" target becomes "/tmp/a".
    fields >> id >> parent >> dev >> source >> target;
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
      // A space in a path stands as \040 in the table: the three digits read in base 8 give 32,
      // the space. Skipping 3 here and 1 in the loop header passes the whole escape.
      if (target[i] == '\\' && i + 3 < target.size()) {
        decoded += static_cast<char>(std::stoi(target.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += target[i];
      }
    }
    // The added slash keeps siblings out: for the root /tmp/a, /tmp/a/b matches and /tmp/ab does
    // not.
    if (decoded == root.string() || decoded.starts_with(root.string() + "/")) out.push_back(decoded);
  }
  return out;
}

}  // namespace

ToolProcess::ToolProcess(const std::filesystem::path& scratch, const std::vector<std::string>& argv) {
  // One counter for the whole process, so tools that share a scratch folder never write to the
  // same files.
  static std::atomic<int> counter{0};
  auto n = std::to_string(++counter);
  out_file_ = scratch / ("tool-" + n + ".out");
  err_file_ = scratch / ("tool-" + n + ".err");
  // The spawn call wants writable char pointers, so they point into this copy, which must stay
  // alive and unchanged until the call returns.
  std::vector<std::string> args(argv);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // A child inherits the blocked signals of the thread that starts it; the empty mask lets signals
  // reach the tool whatever the test has blocked.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // The tool gets just these two variables and nothing of the test's own environment; LC_ALL=C
  // keeps its messages untranslated.
  std::vector<std::string> env_text{"LC_ALL=C", "PATH=/usr/local/bin:/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  if (posix_spawnp(&pid_, raw[0], &actions, &attr, raw.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A failed start counts as already ended: wait() returns -1 at once and the destructor has
  // nothing to kill.
  if (pid_ < 0) code_ = -1;
}

ToolProcess::~ToolProcess() {
  // Once code_ is set there is no child left to reap and its pid may be in use by another process,
  // so it must not be signalled.
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool killed_and_waiting(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat(std::istreambuf_iterator<char>(in), {});
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one that ends it. In "812 (a) b) Z 1" the state letter is two characters after it.
    auto close = stat.rfind(')');
    // D is uninterruptible sleep and Z an ended process not yet reaped. An unreadable stat file
    // leaves the text empty and counts as not yet.
    if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'D' || stat[close + 2] == 'Z'))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<int> ToolProcess::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // A child can be reaped only once, so the code is kept and later calls return it without asking
  // the kernel again.
  while (!code_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A tool ended by a signal has no exit status and gives -1.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (r < 0 && errno != EINTR) {
      code_ = -1;
      break;
    }
    // Leaves the tool running and code_ unset, so the caller may wait again.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return code_;
}

std::string ToolProcess::out() const { return slurp(out_file_); }
std::string ToolProcess::err() const { return slurp(err_file_); }

CloudMountSession::CloudMountSession(std::shared_ptr<base::Clock> clock) : clock_(std::move(clock)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dovrik-cloud-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  // The mount table holds resolved paths; with a symbolic link left in home_, the comparisons in
  // mounts_under() would find nothing.
  home_ = std::filesystem::canonical(pattern);
  std::filesystem::create_directories(home_ / "scratch");
  files_ = std::make_unique<platform::host::HostCloudFiles>(data_folder(), clock_);
}

CloudMountSession::~CloudMountSession() {
  undo_mounts();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void CloudMountSession::undo_mounts() {
  files_.reset();  // stops every mount it made
  // Whatever is still mounted below the home (a failed test's leftovers) is detached before anything is removed.
  detach_mounts_under(home_);
}

void detach_mounts_under(const std::filesystem::path& root) {
  // MNT_DETACH takes the mount out of the tree even while something still uses it. Failures are
  // passed over, so one stubborn mount does not keep the rest from being tried.
  for (const auto& target : mounts_under(root)) ::umount2(target.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
}

bool CloudMountSession::fuse_here() { return platform::host::fuse_available(); }

bool CloudMountSession::mounted(const std::filesystem::path& path) {
  // mounts_under() also returns mounts further down, hence the exact comparison.
  for (const auto& target : mounts_under(path))
    if (target == path.string()) return true;
  return false;
}

std::expected<platform::ConnectionKey, base::Refusal> CloudMountSession::mount(platform::CloudCallbacks callbacks) {
  platform::SyncRoot root;
  root.id = root_id();
  root.folder = folder();
  root.display_name = "dovrik - Plans";
  root.version = "0.14.41";
  std::filesystem::create_directories(folder());
  if (auto r = files_->register_sync_root(root); !r) return std::unexpected(r.error());
  return files_->connect_sync_root(folder(), std::move(callbacks));
}

void CloudMountSession::restart() {
  // The old service has to be gone before another opens the same data folder. References obtained
  // from files() end here.
  undo_mounts();
  files_ = std::make_unique<platform::host::HostCloudFiles>(data_folder(), clock_);
}

std::unique_ptr<ToolProcess> CloudMountSession::start(const std::vector<std::string>& argv) {
  return std::make_unique<ToolProcess>(home_ / "scratch", argv);
}

ToolResult CloudMountSession::run(const std::vector<std::string>& argv) {
  auto tool = start(argv);
  ToolResult result;
  // A tool still running after wait()'s default limit gives -1 too; out and err then hold what it
  // had written so far, and it is killed on return.
  result.code = tool->wait().value_or(-1);
  result.out = tool->out();
  result.err = tool->err();
  return result;
}

}  // namespace dovrik::testing
