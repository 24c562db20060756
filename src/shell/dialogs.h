#pragma once
// The shell's message dialog and choosers. How long to wait for an answer is the caller's business.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dovrik::shell {

enum class MessageKind { info, warning, error };

// A question with two buttons of the program's texts, or a message of its kind with the one OK button.
enum class MessageButtons { confirm_cancel, ok };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::string confirm_label;  // both unused with the OK button alone
  std::string cancel_label;
  MessageButtons buttons = MessageButtons::confirm_cancel;
};

enum class MessageAnswer { confirm, cancel, closed };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct PickDialog {
  std::string title;  // empty: none
  std::optional<std::filesystem::path> start_folder;
  std::vector<FileFilter> filters;
};

// A chooser may hand back something that is no path on this computer (an address).
struct NotAPath {
  std::string text;
};
using Picked = std::variant<std::filesystem::path, NotAPath>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the message and returns at once. `answered` runs at most once, on any thread, when the member
  // answers; it may never run. A dialog can stay up after its caller stopped waiting.
  virtual void show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> answered) = 0;
  // Block until the member chooses, or cancels (none).
  virtual std::optional<Picked> pick_folder(const PickDialog& dialog) = 0;
  virtual std::optional<Picked> pick_file(const PickDialog& dialog) = 0;
  // Closes whatever is still open, at exit; nothing is answered afterwards.
  virtual void close_all() = 0;
};

}  // namespace dovrik::shell
