// The sandbox of the drawing programs, for the superuser and for an ordinary user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/host/programs.h"
#include "platform/host/sandbox.h"
#include "platform/host/watched_child.h"
#include "support/facility.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// What a shell in the sandbox says it reaches of the paths it is given and of the listener, and whether it may
// write in its own folder.
std::string reached(const ProgramRun& sandboxed) {
  auto child = SpawnPrograms().start(sandboxed);
  if (!child) return "not started: " + child.error().sentence;
  std::string said;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = (*child)->read_output(buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  (*child)->wait_end();
  (*child)->reap();
  return said;
}

TEST(HostSandbox, AProgramSeesItsFolderAndTheProgramFilesButNoHomeNoUserFilesAndNoNetwork) {
  if (!find_on_path("bwrap")) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::TempHome home;
  testing::FakeServer listener;
  const fs::path secret = home.write("Secret/s.txt", "ZEBRA");
  const fs::path folder = home.path() / "work";
  fs::create_directories(folder);
  const std::string port = listener.base().substr(listener.base().rfind(':') + 1);

  ProgramRun run;
  run.program = "/bin/bash";
  run.arguments = {"-c",
                   "for p in \"$@\"; do [ -e \"$p\" ] && echo \"reached $p\"; done\n"
                   "(exec 3<>/dev/tcp/127.0.0.1/" + port + ") 2>/dev/null && echo 'reached the listener'\n"
                   "[ -x /usr/bin/bash ] && echo drawn > \"$HOME/out\" && echo wrote",
                   "probe", secret.string(), secret.parent_path().string(), "/etc/passwd", "/etc/shadow", "/run/user",
                   "/root", "/home", "/var/lib", "/var/tmp", "/var/log", "/var/mail"};
  run.output = Stream::pipe;
  auto boxed = in_sandbox(run, {folder, {}, {"fonts"}});
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_EQ(reached(boxed->run), "wrote\n");
  EXPECT_EQ(testing::read_file(folder / "out"), "drawn\n");
  EXPECT_EQ(sandbox_fault({folder, {}, {}}), std::nullopt);

  if (::geteuid() != 0) return;  // the rest runs this as an ordinary user
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  fs::remove(folder / "out");
  ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::permissions(home.path(), fs::perms::others_exec, fs::perm_options::add);
  // A run reads its filter once: this one has one of its own.
  auto again = in_sandbox(run, {folder, {}, {"fonts"}});
  ASSERT_TRUE(again) << again.error();
  const ProgramRun* sandboxed = &again->run;
  ProgramRun as_nobody = *sandboxed;
  as_nobody.program = "/usr/bin/setpriv";
  as_nobody.arguments = {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                         "--clear-groups", "--", sandboxed->program.string()};
  as_nobody.arguments.insert(as_nobody.arguments.end(), sandboxed->arguments.begin(), sandboxed->arguments.end());
  EXPECT_EQ(reached(as_nobody), "wrote\n");
  EXPECT_EQ(testing::read_file(folder / "out"), "drawn\n");
}

// A program in the sandbox finds the system's fonts through the system's font cache, read-only, instead of reading
// every font file again into a cache of its own in its folder.
TEST(HostSandbox, AProgramFindsTheSystemsFontsThroughTheSystemsFontCache) {
  if (!find_on_path("bwrap")) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  if (!find_on_path("fc-list") || !fs::is_directory("/var/cache/fontconfig"))
    SKIP_OR_FAIL_UNDER_CI("fontconfig and its cache are not on this machine");
  testing::TempHome home;
  const fs::path folder = home.path() / "work";
  fs::create_directories(folder);
  ProgramRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", "fc-list : family | grep -c 'DejaVu Sans' >/dev/null && echo found; "
                         "touch /var/cache/fontconfig/x 2>/dev/null || echo read-only"};
  run.output = Stream::pipe;
  auto boxed = in_sandbox(run, {folder, {}, {"fonts"}});
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_EQ(reached(boxed->run), "found\nread-only\n");
  EXPECT_FALSE(fs::exists(folder / ".cache" / "fontconfig"));
}

// A program in the sandbox is in a session of its own, away from the member's terminal, and its filter refuses
// typing into a terminal and tracing a process. Seen from inside the sandbox's process namespace, a session whose
// leader is outside it has the number 0. On /dev/null the kernel itself answers ENOTTY (25) to both requests; the
// filter answers EPERM (1) before the kernel looks.
TEST(HostSandbox, AProgramHasASessionOfItsOwnAndCannotTypeIntoATerminalOrTrace) {
  if (!find_on_path("bwrap")) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::TempHome home;
  const fs::path folder = home.path() / "work";
  fs::create_directories(folder);
  ProgramRun run;
  run.program = "/usr/bin/python3";
  run.arguments = {"-c",
                   "import ctypes, fcntl, os, termios\n"
                   "print('own session' if os.getsid(0) != 0 else 'the caller\\'s session')\n"
                   "fd = os.open('/dev/null', os.O_RDONLY)\n"
                   "for name, request in (('TIOCSTI', termios.TIOCSTI), ('TIOCLINUX', 0x541C)):\n"
                   "    try:\n"
                   "        fcntl.ioctl(fd, request, b'x')\n"
                   "        print(name, 0)\n"
                   "    except OSError as e:\n"
                   "        print(name, e.errno)\n"
                   "libc = ctypes.CDLL(None, use_errno=True)\n"
                   "print('ptrace', 0 if libc.ptrace(0, 0, None, None) == 0 else ctypes.get_errno())\n"};
  run.output = Stream::pipe;
  auto boxed = in_sandbox(run, {folder, {}, {}});
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_EQ(reached(boxed->run), "own session\nTIOCSTI 1\nTIOCLINUX 1\nptrace 1\n");
}

}  // namespace
}  // namespace dovrik::platform::host
