/*
 * Starts LibreOffice as a child process and drives it through short Python runs that connect to
 * its UNO pipe. The constructor checks that both programs are there, spawns the app, waits for the
 * socket and then polls holds() until the bridge answers. A failure on the way is told in
 * `why_not_` and not thrown, so the destructor still runs and ends whatever was started. Between
 * calls the open documents live in the app; this side keeps the pipe name, the socket path and the
 * process id.
 */
#include "support/office_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/host/programs.h"
#include "platform/programs.h"

extern char** environ;

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";

// What a member does in the app, through the bridge: argv[1] the pipe, argv[2] what, then the paths and text.
constexpr const char* kMemberHands = R"PY(
import os, sys, uno
from com.sun.star.beans import PropertyValue
pipe, what = sys.argv[1], sys.argv[2]
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
remote = resolver.resolve("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext")
desktop = remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remote)
def setting(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p
hidden = (setting("Hidden", True),)
if what == "open":
    document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(sys.argv[3]), "_blank", 0, hidden)
    if len(sys.argv) > 4:
        document.Text.setString(sys.argv[4])
elif what == "holds":
    found = desktop.getComponents().createEnumeration()
    while found.hasMoreElements():
        print(uno.fileUrlToSystemPath(found.nextElement().getURL()))
sys.stdout.flush()
os._exit(0)  # past the binding's crashes while the interpreter winds down
)PY";

// What Debian's Python printed, once it ended well within a minute; none otherwise.
std::optional<std::string> run_python(std::vector<std::string> arguments) {
  platform::host::SpawnPrograms programs;
  base::RealClock clock;
  platform::ProgramRun run;
  run.program = kPython;
  run.arguments = std::move(arguments);
  platform::RunBounds bounds;
  bounds.limit = std::chrono::seconds(60);
  // These come to 65536 bytes of output and 4096 bytes of error text.
  bounds.output_cap = 1 << 16;
  bounds.errors_cap = 1 << 12;
  auto ran = platform::run_bounded(programs, clock, std::move(run), "", bounds);
  // An empty exit code also compares unequal to 0, so a run that ended without one counts as
  // failed and is printed as -1.
  if (!ran || ran->exit_code != 0) {
    // What the bridge said tells a failing test why.
    if (ran)
      std::fprintf(stderr, "the member's hands on LibreOffice failed (exit %d, ended %d): %s\n",
                   ran->exit_code.value_or(-1), ran->end_learnt ? 1 : 0, ran->errors.c_str());
    return std::nullopt;
  }
  return ran->output;
}

// posix_spawn does not search PATH, so the launcher is looked up here; an empty string means it
// was not found.
std::string program_path() {
  if (auto found = platform::host::find_on_path("soffice")) return found->string();
  return {};
}

}  // namespace

OfficeSession::OfficeSession(const fs::path& home, const fs::path& config_home, fs::path socket)
    : socket_(std::move(socket)) {
  const std::string name = socket_.filename().string();
  const std::string prefix = "OSL_PIPE_" + std::to_string(::getuid()) + "_";
  // The bridge script wants the bare pipe name, while the socket file carries a prefix with the
  // user id. For user 1000 the prefix "OSL_PIPE_1000_" has 14 characters, so "OSL_PIPE_1000_abc"
  // gives "abc". Just the length is used, the prefix itself is not compared; min() keeps substr
  // from throwing on a shorter name, which gives an empty pipe name.
  pipe_ = name.substr(std::min(prefix.size(), name.size()));
  const std::string program = program_path();
  if (program.empty()) {
    why_not_ = "LibreOffice is not on this machine";
    return;
  }
  // The import prints nothing, so success is an empty string: what counts is that there is a
  // value. -I keeps PYTHON* variables and the user's own site packages out of the run.
  if (!run_python({"-I", "-c", "import uno"})) {
    why_not_ = "Debian's Python with its UNO binding (python3-uno) is not on this machine";
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The inherited values must go before the new ones are added, since a name listed twice leaves
    // it open which one the app reads. DISPLAY is dropped and not replaced.
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("DISPLAY=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + config_home.string());
  std::vector<std::string> args = {program, "--headless", "--invisible", "--norestore", "--nologo", "--nolockcheck"};
  std::vector<char*> argv, envp;
  // The pointers reach into the strings of `args` and `env`, so neither vector may change from
  // here until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: the launcher starts the app proper as its child, and both end together.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own process id the group id, which is what lets the destructor
  // signal the group as -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  // posix_spawn returns an error number and may leave the id unspecified on failure; -1 keeps the
  // destructor from signalling some other group.
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pid_ < 0) {
    why_not_ = "LibreOffice could not be started";
    return;
  }
  // A first start makes its profile; on a busy machine that takes a while.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::error_code error;
  // With the error code, a socket that is missing or cannot be looked at yet reads as not
  // existing, so the loop goes on instead of throwing.
  while (!fs::exists(fs::symlink_status(socket_, error))) {
    if (std::chrono::steady_clock::now() > deadline) {
      why_not_ = "LibreOffice did not listen on its pipe within two minutes";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The socket is made before the bridge answers on it.
  while (!holds()) {
    // Both waits share one deadline: a socket that appears after 100 seconds leaves 20 for the
    // bridge. It is checked between attempts, so a slow holds() can run past it.
    if (std::chrono::steady_clock::now() > deadline) {
      why_not_ = "LibreOffice did not answer on its pipe within two minutes";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

OfficeSession::~OfficeSession() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    // The wait collects the launcher, this process's direct child, so that it does not stay a
    // zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  fs::remove(socket_, error);  // a killed app leaves it behind
}

std::optional<std::string> OfficeSession::bridge(const std::vector<std::string>& arguments) {
  // With -c Python sets sys.argv[0] to "-c", so the pipe name becomes argv[1] and the first of
  // `arguments` argv[2], as the script expects.
  std::vector<std::string> all = {"-I", "-c", kMemberHands, pipe_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_python(std::move(all));
}

bool OfficeSession::open(const fs::path& path, const std::optional<std::string>& typed) {
  // An empty `typed` still makes a fifth argv entry, so the script clears the document's text;
  // without `typed` there are four and the text stays as loaded.
  if (typed) return bridge({"open", path.string(), *typed}).has_value();
  return bridge({"open", path.string()}).has_value();
}

// One path per line; an app with no documents gives an empty string, not none, which is how the
// constructor knows a fresh app has answered.
std::optional<std::string> OfficeSession::holds() { return bridge({"holds"}); }

}  // namespace dovrik::testing
