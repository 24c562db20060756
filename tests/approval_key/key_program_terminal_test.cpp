// The real key program asks on the terminal it was started from: a pseudo-terminal answers it here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/encoding.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

struct KeyRun {
  int code = -1;
  std::string output;
  std::string asked;
};

// Starts the key program in a session of its own whose terminal is a new pseudo-terminal, reads its question
// there and types `reply`.
KeyRun on_terminal(const std::vector<std::string>& args, const testing::TempHome& home, const std::string& reply) {
  KeyRun run;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  std::string slave = ::ptsname(master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;

  std::vector<std::string> env_text = {"HOME=" + home.path().string(),
                                       "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
                                       "XDG_CONFIG_HOME=" + (home.path() / ".config").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {DOVRIK_KEY_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened after the new session begins, the terminal becomes the program's own.
  posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (err != 0) {
    ::close(out[0]);
    ::close(master);
    return run;
  }
  // Reads the question until it waits for the answer.
  char buffer[512];
  while (run.asked.find("to stop: ") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.asked.append(buffer, static_cast<std::size_t>(n));
  }
  std::string line = reply + "\n";
  (void)!::write(master, line.data(), line.size());
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(KeyProgramOnATerminal, MakesAndSignsOnlyWhatTheMemberConfirms) {
  testing::TempHome home;
  std::string key = (home.path() / "k.new").string();
  KeyRun made = on_terminal({"make", key}, home, "y");
  ASSERT_EQ(made.code, 0) << made.asked;
  EXPECT_NE(made.asked.find("make a dovrik approval key on this computer"), std::string::npos) << made.asked;
  EXPECT_TRUE(base::base64_decode(std::string(made.output.substr(0, made.output.find('\n')))));

  std::string message = base::base64_encode("hello");
  KeyRun declined = on_terminal({"sign", key, "pay at Shop\x1B[2J", message}, home, "n");
  EXPECT_EQ(declined.code, 2);
  EXPECT_EQ(declined.output, "");
  EXPECT_NE(declined.asked.find("pay at Shop[2J"), std::string::npos) << "controls are not shown raw";

  KeyRun signed_off = on_terminal({"sign", key, "pay at Shop", message}, home, "y");
  EXPECT_EQ(signed_off.code, 0);
  EXPECT_TRUE(base::base64_decode(std::string(signed_off.output.substr(0, signed_off.output.find('\n')))));

  EXPECT_EQ(on_terminal({"sign", (home.path() / "none.key").string(), "pay", message}, home, "y").code, 3);
  // A file the program did not make is not replaced by a new key.
  home.write("mine.txt", "the member's own file");
  EXPECT_EQ(on_terminal({"make", (home.path() / "mine.txt").string()}, home, "y").code, 1);
  EXPECT_EQ(home.read("mine.txt"), "the member's own file");
}

}  // namespace
}  // namespace dovrik
