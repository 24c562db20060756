/*
 * Sets up a whole application in a temporary home and puts shell scripts in the agent's place, so
 * that tests can send acts by name and watch real processes start, print and end. A script laid by
 * `write_agent` is found and run by `coding`, which the app, the services given to each act and
 * the test itself all share. The scripts leave small files beside themselves, and the tests read
 * those to learn how far a run has come. Timed waits follow `t.clock`, which moves when a test
 * advances it, while `group_alive` asks the system itself whether a stopped run left anything
 * behind.
 */
#pragma once
// A test application with the coding state, the works list and fake agent programs written as scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <string>

#include "computer/code/coding.h"
#include "computer/executor/act_performer.h"
#include "computer/services.h"
#include "computer/settings_changes.h"
#include "computer/works/works.h"
#include "support/acts.h"
#include "support/program_process.h"
#include "support/test_app.h"

namespace dovrik::computer::code {

// What a fake agent does when started for a coding run; $PWD is the folder it works in.
inline const std::string kWritesOneFile = R"(cat > /dev/null
echo '{"type":"system","subtype":"init","session_id":"7f1c0e7a-3d2b-4c1a-9e8f-0a1b2c3d4e5f","cwd":"'"$PWD"'"}'
echo '{"type":"assistant","message":{"content":[{"type":"tool_use","id":"w1","name":"Write","input":{"file_path":"'"$PWD"'/src/a.c"}}]}}'
echo '{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"w1","is_error":false}]}}'
echo '{"type":"assistant","message":{"content":[{"type":"tool_use","id":"b1","name":"Bash","input":{"command":"make test"}}]}}'
echo '{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b1","content":"all 3 tests passed"}]}}'
printf '%s' '{"type":"result","subtype":"success","is_error":false,"result":"Added a.c; the tests pass.","num_turns":4,"total_cost_usd":0.05}'
)";
// Ignores the graceful stop, and so does its child in the same group.
inline const std::string kIgnoresStop = R"(trap '' TERM
: > "$0.ready"
echo '{"type":"system","subtype":"init","session_id":"x","cwd":"'"$PWD"'"}'
sleep 60 &
wait
)";

// An agent whose help names this flag counts as supported; one whose help lacks it is listed as
// unsupported.
inline const std::string kHelpWithFlag = "Usage: claude [options]\n  --permission-prompts <mode>  how to ask\n";

class CodingTest : public ::testing::Test {
 protected:
  CodingTest() {
    switch_on(*t.computer, t.home.path().string());
    t.app->manage(work_list);
    t.app->manage(coding);
    // The folder exists from the start but is not yet let in, so a test that skips `allow_proj`
    // meets the question to the member.
    std::filesystem::create_directories(t.home.path() / "proj");
  }

  // Writes an executable fake agent at `relative` under the home folder.
  std::filesystem::path write_agent(const std::string& relative, const std::string& version_line,
                                    const std::string& help, const std::string& run) {
    // The first argument picks the answer: `--version`, `--help` and `auth` reply and exit, and
    // any other call records its arguments and goes on to `run`. `auth status` prints the
    // `.status` file beside the script, or nothing when there is none. The version line stands in
    // single quotes, so it must not hold one, and `help` must end in a newline or the closing HELP
    // would not be on a line of its own.
    std::string script = "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  --version) printf '%s\\n' '" + version_line + "'; exit 0;;\n"
                         "  --help) cat <<'HELP'\n" + help + "HELP\n  exit 0;;\n"
                         "  auth) if [ \"$2\" = status ]; then cat \"$0.status\" 2>/dev/null; exit 0; fi\n"
                         "        echo login >> \"$0.logins\"; exit 0;;\n"
                         "esac\n"
                         "echo \"$@\" > \"$0.args\"\n" + run;
    std::filesystem::path path = t.home.write(relative, script);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::filesystem::path write_agent(const std::string& run = kWritesOneFile) {
    return write_agent(".local/bin/claude", "2.0.14 (Claude Code)", kHelpWithFlag, run);
  }

  Services services() {
    // Works on a copy, so what is set here does not change the services held by `t`.
    Services services = *t.computer_services;
    services.app = t.app->core();
    services.coding = coding;
    return services;
  }
  executor::ActInputs inputs() {
    return executor::ActInputs{&t.app->runtime(), t.computer, server::ServerLink{{}, {}, "0.14.41"},
                               std::make_shared<const Services>(services())};
  }
  base::Json act(const std::string& name, base::Json arguments = base::Json::object()) {
    auto in = inputs();
    return executor::perform_act(in, testing::act_of(name, arguments));
  }
  std::string proj() const { return (t.home.path() / "proj").string(); }
  // Lets the folder in beforehand, so that CodeRun starts the agent without asking.
  void allow_proj() { add_coding_folder(*t.computer, proj(), proj()); }

  // Members are built in the order they are declared: `work_list` needs `t.clock`, and `coding`
  // needs both `t.computer` and `work_list`, so this order must stay.
  testing::TestApp t;
  std::shared_ptr<computer::works::Works> work_list = std::make_shared<computer::works::Works>(t.clock);
  std::shared_ptr<Coding> coding = std::make_shared<Coding>(t.computer, work_list);
};

// Whether a live (not yet ended) process is left in the process group.
inline bool group_alive(std::uint32_t group) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool alive = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    // Read with read(2): a process that ends meanwhile fails the read (ESRCH), which a stream would throw.
    int fd = ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    // A process may end between the listing and the open; it is then no longer alive and is passed
    // over.
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    std::string text(buffer, static_cast<std::size_t>(n));
    // The program name stands in parentheses and may hold spaces or a ')' itself, so the fields
    // are counted from the last one. From `12 (a) b) S 1 12` this leaves `S 1 12`: state S, parent
    // 1, group 12.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    // An ended process stays listed as Z until its parent collects it, so it must not count as
    // alive.
    if (pgrp == static_cast<long>(group) && state != 'Z' && state != 'X') alive = true;
  }
  ::closedir(proc);
  return alive;
}

}  // namespace dovrik::computer::code
