// The key program beside dovrik: every make and sign is confirmed by the member in a question dialog,
// else on the terminal it was started from; with neither it stops and signs nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "key_program.h"
#include "platform/host/data_protection.h"
#include "platform/host/known_folders.h"

extern char** environ;

namespace {

using dovrik::key_program::Confirmed;

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

Confirmed ask_in_dialog(const std::string& zenity, std::string_view prompt) {
  std::vector<std::string> args = {zenity, "--question", "--no-markup", "--title=dovrik approval",
                                   "--text=" + std::string(prompt)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int err = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Confirmed::cannot_ask;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Confirmed::yes : Confirmed::no;
}

Confirmed ask_on_terminal(std::string_view prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Confirmed::cannot_ask;
  std::string question = "dovrik approval: " + std::string(prompt) + "\nType y to confirm, anything else to stop: ";
  bool asked = ::write(fd, question.data(), question.size()) == static_cast<ssize_t>(question.size());
  std::string line;
  char c;
  while (asked) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || line.size() > 64) break;
    line += c;
  }
  ::close(fd);
  if (!asked) return Confirmed::cannot_ask;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes" ? Confirmed::yes
                                                                                          : Confirmed::no;
}

Confirmed ask_member(std::string_view prompt) {
  if (has_display())
    if (auto zenity = on_path("zenity")) return ask_in_dialog(*zenity, prompt);
  return ask_on_terminal(prompt);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  dovrik::platform::host::HostKnownFolders folders;
  auto local = folders.local_app_data().value_or(std::filesystem::path("/.dovrik"));
  dovrik::platform::host::FileKeyProtection protection(local / "com.dovrik.desktop" / "user.key");
  int code = dovrik::key_program::run(args, ask_member, protection, std::cout);
  std::cout.flush();
  return code;
}
