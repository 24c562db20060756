// The key program beside dovrik: every make and sign is confirmed by the member in a question dialog,
// else on the terminal it was started from; with neither it stops and signs nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "key_program.h"
#include "platform/host/data_protection.h"
#include "platform/host/known_folders.h"
#include "platform/host/programs.h"
#include "platform/host/unicode_source.h"
#include "platform/host/unique_fd.h"

namespace {

using dovrik::key_program::Confirmed;

// A variable that is set but empty counts as no display.
bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The prompt is joined to "--text=" in one argument, so a prompt starting with a dash is not read
// as an option, and --no-markup shows characters such as "<" as they stand.
Confirmed ask_in_dialog(const std::filesystem::path& zenity, std::string_view prompt) {
  auto child = dovrik::platform::host::spawn_child(
      {zenity.string(), "--question", "--no-markup", "--title=dovrik approval", "--text=" + std::string(prompt)}, false);
  if (!child) return Confirmed::cannot_ask;
  // Any exit code but 0 is a no, whether the member declined or the dialog failed after starting;
  // the terminal is not tried afterwards.
  return child->wait() == 0 ? Confirmed::yes : Confirmed::no;
}

Confirmed ask_on_terminal(std::string_view prompt) {
  // Opens the controlling terminal itself, so redirected standard input cannot supply the answer.
  dovrik::platform::host::UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Confirmed::cannot_ask;
  std::string question = "dovrik approval: " + std::string(prompt) + "\nType y to confirm, anything else to stop: ";
  // A prompt written only in part counts as not asked, and no answer is read.
  bool asked = ::write(fd.get(), question.data(), question.size()) == static_cast<ssize_t>(question.size());
  std::string line;
  char c;
  while (asked) {
    ssize_t n = ::read(fd.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // The length is tested before appending, so the line stops at 65 characters, which matches no
    // accepted answer.
    if (n <= 0 || c == '\n' || line.size() > 64) break;
    line += c;
  }
  fd.reset();
  if (!asked) return Confirmed::cannot_ask;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Only trailing blanks were trimmed: "y " confirms, while " y" and an empty line do not.
  return line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes" ? Confirmed::yes
                                                                                          : Confirmed::no;
}

Confirmed ask_member(std::string_view prompt) {
  if (has_display()) {
    const char* path = std::getenv("PATH");
    if (auto zenity = dovrik::platform::host::find_on_path("zenity", path != nullptr ? path : "/usr/bin:/bin"))
      return ask_in_dialog(*zenity, prompt);
  }
  return ask_on_terminal(prompt);
}

}  // namespace

int main(int argc, char** argv) {
  dovrik::base::set_unicode_source(dovrik::platform::host::unicode_from_module);
  std::vector<std::string> args(argv + 1, argv + argc);
  dovrik::platform::host::HostKnownFolders folders;
  auto local = folders.local_app_data().value_or(std::filesystem::path("/.dovrik"));
  dovrik::platform::host::FileKeyProtection protection(local / "com.dovrik.desktop" / "user.key");
  // ask_member goes in as a callback, so nothing is asked unless run calls it.
  int code = dovrik::key_program::run(args, ask_member, protection, std::cout);
  std::cout.flush();
  return code;
}
