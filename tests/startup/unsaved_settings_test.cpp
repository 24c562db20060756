// The real program where its settings cannot be saved or its settings file is not a file at all.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "context/site.h"
#include "support/facility.h"
#include "support/line_client.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

using testing::ProgramProcess;
using testing::eventually;
namespace fs = std::filesystem;

// Socket and settings paths are both worked out from `home`, so a test gives the program that
// folder and then looks for its traces there.
class ProgramSettings : public ::testing::Test {
 protected:
  // Sends one request and takes the next line that has an "id", without comparing it with `id`, so
  // requests on a page must go one at a time. When no such line comes the result is null, which
  // fails the caller's check of "ok".
  base::Json call(testing::LineClient& page, int id, const std::string& command, base::Json args) {
    base::Json out = base::Json::object();
    out["id"] = id;
    out["invoke"] = command;
    out["args"] = std::move(args);
    out["url"] = context::web_interface_address();
    page.send(out);
    return page.next_with("id").value_or(base::Json());
  }
  bool socket_up() const { return fs::exists(ProgramProcess::socket(home.path())); }

  testing::TempHome home;
};

TEST_F(ProgramSettings, ASettingsFileThatIsAPipeIsKeptAsideAndTheProgramStarts) {
  fs::path settings = ProgramProcess::settings(home.path());
  fs::create_directories(settings.parent_path());
  // Opening a pipe for reading blocks until something opens it for writing, so a program that
  // simply opened its settings would hang here and the wait for the socket would fail.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  ProgramProcess p(DOVRIK_BINARY, home.path(), {});
  ASSERT_TRUE(eventually([&] { return socket_up(); })) << p.error_output();
  testing::LineClient page(ProgramProcess::socket(home.path()));
  base::Json status = call(page, 1, "computer_status", base::Json::object());
  EXPECT_EQ(status["ok"], true) << status.dump();
  fs::path bad = settings;
  // `+=` extends the file name itself, where `/=` would name a child of it.
  bad += ".bad";
  // The pipe has to turn up under the new name, and a regular file has to stand at the old one.
  EXPECT_TRUE(fs::is_fifo(bad));
  EXPECT_TRUE(fs::is_regular_file(settings));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(std::chrono::seconds(2)), 0) << p.error_output();
}

// An unprivileged user, as the program normally runs: the data folder can be read-only for it.
struct Someone {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Gives nothing when there is no such user. The group "nogroup", where it exists, replaces the
// user's primary group. The ids are copied out because getpwnam's result is in static storage that
// a later lookup may overwrite.
std::optional<Someone> nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  Someone who{pw->pw_uid, pw->pw_gid};
  if (const group* gr = ::getgrnam("nogroup")) who.gid = gr->gr_gid;
  return who;
}

void hand_to(const fs::path& root, const Someone& who) {
  // An ASSERT leaves only this function, so the caller has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. `lchown` changes a symbolic link itself, not what it
  // points to.
  ASSERT_EQ(::lchown(root.c_str(), who.uid, who.gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), who.uid, who.gid), 0) << e.path();
}

// The page's lines sent over the socket by a process of `who`: the socket answers only its own user. The child
// makes only system calls, on bytes prepared before the fork.
std::map<int, base::Json> call_as(const Someone& who, const fs::path& socket, const std::string& lines,
                                  std::size_t answers) {
  // Zeroed first, so copying at most one byte less than `sun_path` holds leaves the path
  // terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Setting the saved ids too leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
        ::setresuid(who.uid, who.uid, who.uid) != 0)
      ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    // A silent program ends the read after five seconds; the child then exits, and the parent sees
    // the end of the pipe instead of waiting forever.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) ::_exit(4);
    char buffer[4096];
    std::size_t seen = 0;
    // An answer ends with a newline, and one read may bring part of an answer or several, so
    // newlines are counted rather than reads. The connection may stay open after the last answer,
    // so end of file cannot be the signal.
    while (seen < answers) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
      if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // End of file comes only once no write end is left: the parent closed its own above, and the
  // child's closes when it exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Reaped after the reading, since a child blocked on a full pipe would never exit. The status is
  // not looked at: a child that failed early shows as an empty map.
  int status = 0;
  ::waitpid(child, &status, 0);
  // With the text {"id":1} and a newline, `nl` is 8, the eight characters before it are parsed,
  // and the search goes on from 9. An unfinished last line, or one without a whole-number id, is
  // left out; a repeated id keeps the later line.
  std::map<int, base::Json> by_id;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    if (auto line = base::parse_json_strict(std::string_view(text).substr(at, nl - at)))
      if (const base::Json* id = base::member(*line, "id"); id != nullptr && id->is_number_integer())
        by_id[id->get<int>()] = *line;
  return by_id;
}

TEST_F(ProgramSettings, ASwitchOffThatCannotBeSavedIsAnsweredAsAFailureAndHoldsForTheRun) {
  if (::geteuid() != 0) SKIP_OR_FAIL_UNDER_CI("only root can run the program as another user here");
  auto who = nobody();
  if (!who) SKIP_OR_FAIL_UNDER_CI("no user nobody");
  fs::create_directories(home.path() / "Docs");
  ASSERT_NO_FATAL_FAILURE(hand_to(home.path(), *who));
  // setpriv takes the options up to "--" and then becomes the program by exec, so the process id
  // stays the same and SIGTERM reaches the program itself.
  const std::vector<std::string> as_nobody = {"--reuid=" + std::to_string(who->uid),
                                              "--regid=" + std::to_string(who->gid), "--clear-groups", "--",
                                              DOVRIK_BINARY};
  fs::path settings = ProgramProcess::settings(home.path());
  {
    // A first run makes the settings file, owned by the user.
    ProgramProcess first("/usr/bin/setpriv", home.path(), as_nobody);
    // The file is awaited as well as the socket, because the steps below edit it.
    ASSERT_TRUE(eventually([&] { return socket_up() && fs::exists(settings); })) << first.error_output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait(std::chrono::seconds(2)), 0) << first.error_output();
  }
  auto saved = base::parse_json_strict(testing::read_file(settings));
  ASSERT_TRUE(saved.has_value());
  (*saved)["enabled"] = true;
  (*saved)["folders"] = base::Json::array({(home.path() / "Docs").string()});
  home.write(fs::relative(settings, home.path()).string(), saved->dump(2));
  // The data folder and the settings become the administrator's: the user may read them, not change them.
  ASSERT_EQ(::chown(settings.parent_path().c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(settings.c_str(), 0, 0), 0);
  // The folder counts as much as the file: replacing a file by renaming another over it needs
  // write permission on the folder, not on the file.
  ASSERT_EQ(::chmod(settings.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
  const std::string before = testing::read_file(settings);

  ProgramProcess p("/usr/bin/setpriv", home.path(), as_nobody);
  ASSERT_TRUE(eventually([&] { return socket_up(); })) << p.error_output();
  std::string url = context::web_interface_address();
  auto line = [&](int id, const char* command, base::Json args) {
    return base::to_compact(base::Json{{"id", id}, {"invoke", command}, {"args", std::move(args)}, {"url", url}}) +
           "\n";
  };
  auto answers = call_as(*who, ProgramProcess::socket(home.path()),
                         line(1, "computer_set_enabled", base::Json{{"enabled", false}}), 1);
  ASSERT_TRUE(answers.contains(1)) << p.error_output();
  const base::Json& off = answers[1];
  // The outer "ok" says the request was answered; the one inside "value" carries the failure to
  // save.
  EXPECT_EQ(off["ok"], true) << off.dump();
  EXPECT_EQ(off["value"]["enabled"], false) << off.dump();
  EXPECT_EQ(off["value"]["ok"], false) << off.dump();
  EXPECT_EQ(off["value"]["reason"],
            "This holds until dovrik quits, but the setting could not be saved (Permission denied), so it will not "
            "outlast a restart.")
      << off.dump();

  // Still off a moment later, for this run.
  answers = call_as(*who, ProgramProcess::socket(home.path()), line(2, "computer_status", base::Json::object()), 1);
  ASSERT_TRUE(answers.contains(2)) << p.error_output();
  EXPECT_EQ(answers[2]["value"]["enabled"], false) << answers[2].dump();
  EXPECT_NE(p.error_output().find("The settings were not saved: "), std::string::npos) << p.error_output();
  // The file still says enabled while the running program says disabled.
  EXPECT_EQ(testing::read_file(settings), before);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(std::chrono::seconds(2)), 0) << p.error_output();
}

}  // namespace
}  // namespace dovrik
