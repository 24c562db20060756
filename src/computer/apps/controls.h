#pragma once
// Reading and pressing another app's controls on one automation session: the window's controls with their
// refs, one menu's items, and the press or fill of one control. Every answer is a small JSON object; a
// refusal is {error}.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "platform/app_windows.h"
#include "platform/automation.h"

namespace dovrik::computer::apps {

using platform::AutomationSession;
using platform::ControlId;

// The plain form of a label: before a tab, without "&", hyphens plain, trimmed, an access key "(X)" cut.
std::string clean_label(std::string_view label);
// Equal plain forms, case ignored.
bool labels_match(std::string_view a, std::string_view b);
// Exit, Quit and their Korean words.
bool is_quit_label(std::string_view label);
// The word a listed control's kind is shown by; none for kinds that are walked through.
std::optional<std::string_view> role_word(platform::ControlKind kind);

// Whether `word` stands in the lower-case `text` as a whole word: no letter or digit just before or after it.
bool holds_whole_word(std::string_view text, std::string_view word);
// A label that offers to show a password ("Show password", "Reveal PIN").
bool is_password_showing_label(std::string_view label);

// The fields that have been password fields, by window, for as long as the window lives: an app that shows a
// password on its own toggle keeps it from the agent all the same.
class PasswordFields {
 public:
  void remember(std::uint64_t window, const std::string& field);
  bool remembered(std::uint64_t window, const std::string& field) const;
  // Forgets the windows that are gone.
  void keep_windows(const std::vector<platform::TopWindow>& live);

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::set<std::string>> fields_;
};

// What the readers work with: the app's windows, the session, the clock of their waits and the password fields
// seen so far (none: only what is a password field now counts).
struct ControlsAt {
  const platform::AppWindows& windows;
  AutomationSession& session;
  base::Clock& clock;
  PasswordFields* passwords = nullptr;
};

struct MainWindow {
  ControlId element = 0;
  std::string title;
  std::uint64_t handle = 0;
};
std::optional<MainWindow> main_window_element(const ControlsAt& at, std::uint32_t pid);
// Trimmed; "" when unreadable.
std::string element_name(AutomationSession& session, ControlId element);
// Its text (200 characters at most), "on"/"off" for a toggle, else "".
std::string element_value(AutomationSession& session, ControlId element);

// {window, elements: [{ref, role, name, value}], menus}; a password field's value is always "".
base::Json read_control_tree(const ControlsAt& at, std::uint32_t pid);
// {menu, items: [{ref, name, enabled, submenu}]} or {error}.
base::Json read_menu(const ControlsAt& at, std::string_view app, std::string_view menu_path, std::uint32_t pid);

struct ControlAct {
  std::string app;
  std::string ref;
  std::string name;
  std::string action;  // "press" or "set"
  std::string value;
  std::uint32_t pid = 0;
};
// {ok, value_after}, {error "name", now} or {error}; {error "signin"} for a password field's text, {error "reveals"}
// for a press that would show one.
base::Json act_on_control(const ControlsAt& at, const ControlAct& act);

}  // namespace dovrik::computer::apps
