/*
 * Shows messages and file choosers through zenity child processes or, without them, as prompts on
 * the terminal. The constructor fixes the mode. A message runs on a worker thread of its own,
 * which also delivers the answer, while a chooser blocks its caller. One mutex guards the workers
 * and the pids of running children; another keeps the terminal to one question at a time. Closing
 * is final: it sets a flag that these paths check, terminates the children and joins the workers.
 */
#include "shell/host/dialogs.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "shell/host/process.h"

namespace dovrik::shell::host {
namespace {

// A variable set to an empty string counts as no display.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

void to_terminal(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A question, or a message of its kind with zenity's one OK button.
std::vector<std::string> zenity_message(const MessageDialog& dialog) {
  std::vector<std::string> args;
  if (dialog.buttons == MessageButtons::ok) {
    switch (dialog.kind) {
      case MessageKind::info: args.push_back("--info"); break;
      case MessageKind::warning: args.push_back("--warning"); break;
      case MessageKind::error: args.push_back("--error"); break;
    }
  } else {
    // Any other set of buttons becomes a question, whatever the message's kind.
    args.push_back("--question");
  }
  // Each value is joined to its option by "=", so text that starts with a dash is not read as an
  // option; --no-markup shows "<" and "&" as written.
  args.insert(args.end(), {"--no-markup", "--title=" + dialog.title, "--text=" + dialog.message});
  if (dialog.buttons == MessageButtons::confirm_cancel)
    args.insert(args.end(), {"--ok-label=" + dialog.confirm_label, "--cancel-label=" + dialog.cancel_label});
  return args;
}

}  // namespace

HostDialogs::HostDialogs() {
  if (has_display()) {
    if (auto z = find_program("zenity")) {
      zenity_ = *z;
      mode_ = Mode::zenity;
      return;
    }
  }
  // Also reached when a display is there but zenity is not installed.
  mode_ = ::isatty(STDIN_FILENO) ? Mode::terminal : Mode::none;
}

HostDialogs::HostDialogs(Mode mode, std::filesystem::path zenity) : mode_(mode), zenity_(std::move(zenity)) {}

HostDialogs::~HostDialogs() { close_all(); }

void HostDialogs::show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> answered) {
  // Here the callback runs on the caller's own thread, before show_message returns; otherwise it
  // runs on the worker.
  if (mode_ == Mode::none || closing_) {
    answered(MessageAnswer::closed);
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Finished workers are joined and dropped when the next message comes. Joining under the mutex
  // cannot stall, as a worker sets `done` last and takes no lock after it.
  std::erase_if(workers_, [](Worker& w) { return w.done->load(); });
  workers_.push_back({std::jthread([this, dialog, answered = std::move(answered), done] {
                        MessageAnswer answer = MessageAnswer::closed;
                        if (mode_ == Mode::zenity) {
                          int code = run_zenity(zenity_message(dialog), nullptr);
                          bool two = dialog.buttons == MessageButtons::confirm_cancel;
                          // Exit code 1 is a cancel only where a cancel button was offered; with
                          // the OK button alone it means closed, as does any other code, -1
                          // included.
                          answer = code == 0          ? MessageAnswer::confirm
                                   : code == 1 && two ? MessageAnswer::cancel
                                                      : MessageAnswer::closed;
                        } else {
                          answer = ask_on_terminal(dialog);
                        }
                        if (!closing_) answered(answer);
                        done->store(true);
                      }),
                      done});
}

std::optional<Picked> HostDialogs::pick_folder(const PickDialog& dialog) { return pick(dialog, true); }
std::optional<Picked> HostDialogs::pick_file(const PickDialog& dialog) { return pick(dialog, false); }

std::optional<Picked> HostDialogs::pick(const PickDialog& dialog, bool folder) {
  if (mode_ == Mode::none || closing_) return std::nullopt;
  if (mode_ == Mode::zenity) {
    std::vector<std::string> args{"--file-selection"};
    if (folder) args.push_back("--directory");
    if (!dialog.title.empty()) args.push_back("--title=" + dialog.title);
    // Appending an empty name adds a trailing slash: "/srv/data" becomes "/srv/data/", so the
    // chooser opens inside the folder instead of selecting it in its parent.
    if (dialog.start_folder) args.push_back("--filename=" + (*dialog.start_folder / "").string());
    for (const auto& f : dialog.filters) {
      // A filter named Images with png and jpg gives "Images | *.png *.jpg".
      std::string patterns;
      for (const auto& e : f.extensions) patterns += " *." + e;
      args.push_back("--file-filter=" + f.name + " |" + patterns);
    }
    std::string out;
    if (run_zenity(args, &out) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return std::nullopt;
    return Picked(std::filesystem::path(out));
  }
  std::lock_guard lock(terminal_);
  to_terminal(fmt::format("{}Type the path of a {} and press Enter (nothing to cancel): ",
                          dialog.title.empty() ? "" : dialog.title + "\n", folder ? "folder" : "file"));
  auto line = read_terminal_line();
  if (!line) return std::nullopt;
  std::string_view text = base::trim_white_space(*line);
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  // A relative path is taken from the program's current folder; nothing checks that the result
  // exists.
  auto path = std::filesystem::absolute(std::filesystem::path(std::string(text)), ec);
  if (ec) return std::nullopt;
  return Picked(path);
}

int HostDialogs::run_zenity(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{zenity_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child;
  {
    // Checking the flag, starting the child and noting its pid happen under the one lock that
    // close_all takes, so a child is either listed in time to be terminated or not started at all.
    std::lock_guard lock(mutex_);
    if (closing_) return -1;
    auto started = spawn_child(argv, out != nullptr);
    if (!started) return -1;
    child = std::move(*started);
    children_.push_back(child.pid());
  }
  pid_t pid = child.pid();
  // Output is read to its end before the wait: a child blocked on a full pipe would never exit.
  if (out != nullptr) *out = child.read_all();
  int code = child.wait();
  std::lock_guard lock(mutex_);
  std::erase(children_, pid);
  // A child ended by close_all must not pass for one the user answered.
  return closing_ ? -1 : code;
}

MessageAnswer HostDialogs::ask_on_terminal(const MessageDialog& dialog) {
  std::lock_guard lock(terminal_);
  to_terminal(fmt::format("\n{}\n{}\n", dialog.title, dialog.message));
  // A message with the OK button alone asks nothing: the terminal is left to the questions.
  if (dialog.buttons == MessageButtons::ok) return MessageAnswer::confirm;
  // Anything but 1, 2 or one of the labels asks again; the end of input or closing leaves the loop
  // as closed.
  for (;;) {
    to_terminal(fmt::format("Type 1 for \"{}\" or 2 for \"{}\" and press Enter: ", dialog.confirm_label,
                            dialog.cancel_label));
    auto line = read_terminal_line();
    if (!line) return MessageAnswer::closed;
    std::string_view text = base::trim_white_space(*line);
    if (text == "1" || base::equal_ignoring_ascii_case(text, dialog.confirm_label)) return MessageAnswer::confirm;
    if (text == "2" || base::equal_ignoring_ascii_case(text, dialog.cancel_label)) return MessageAnswer::cancel;
  }
}

std::optional<std::string> HostDialogs::read_terminal_line() {
  std::string line;
  while (!closing_) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The wait is cut into 200 ms steps so that closing is noticed while nobody types.
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from the next question.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void HostDialogs::close_all() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (pid_t pid : children_) ::kill(pid, SIGTERM);
    // The workers are moved out and joined without the mutex, because run_zenity needs it once
    // more before its worker can end.
    workers.swap(workers_);
  }
  workers.clear();  // joins
}

}  // namespace dovrik::shell::host
