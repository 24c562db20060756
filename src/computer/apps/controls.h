#pragma once
// Reading and pressing another app's controls on one automation session: the window's controls with their
// refs, one menu's items, and the press or fill of one control. Every answer is a small JSON object; a
// refusal is {error}.
#include <cstdint>
#include <optional>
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

// What the readers work with: the app's windows, the session and the clock of their waits.
struct ControlsAt {
  const platform::AppWindows& windows;
  AutomationSession& session;
  base::Clock& clock;
};

struct MainWindow {
  ControlId element = 0;
  std::string title;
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
// {ok, value_after}, {error "name", now} or {error}.
base::Json act_on_control(const ControlsAt& at, const ControlAct& act);

}  // namespace dovrik::computer::apps
