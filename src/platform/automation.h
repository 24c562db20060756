#pragma once
// Other apps' controls, read and pressed through the desktop's accessibility service.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrik::platform {

// The kinds of control the readers tell apart; `other` is walked through, never listed.
enum class ControlKind {
  other, button, check_box, combo_box, edit, hyperlink, list_item, tree_item, data_item, menu_item,
  radio_button, slider, spinner, tab_item, text, document, split_button, menu, menu_bar, dialog, pane,
};

// An element of the session's tree; 0 is none.
using ControlId = std::uint32_t;

// One job's look at the controls, made and used on that job's thread only; everything it hands out is
// released with it. A failed call gives the empty answer, never an error.
class AutomationSession {
 public:
  virtual ~AutomationSession() = default;
  // The process's top-level elements (its windows), in the order the service lists them.
  virtual std::vector<ControlId> process_elements(std::uint32_t pid) = 0;
  // The element of the process's window titled `title`, else its first window; 0 when there is none.
  virtual ControlId window_element(std::uint32_t pid, std::string_view title) = 0;
  virtual std::vector<ControlId> children(ControlId element) = 0;
  // One child at a time, so that a walk that stops early asks for no more; 0 when it cannot be read.
  virtual std::size_t child_count(ControlId element) = 0;
  virtual ControlId child(ControlId element, std::size_t index) = 0;
  virtual ControlKind kind(ControlId element) = 0;
  // Untrimmed; empty when unreadable.
  virtual std::string name(ControlId element) = 0;
  // Names the element for as long as it lives, the same in every session; empty when unknown.
  virtual std::string identity(ControlId element) = 0;
  // The text of a control that holds one; none for a control without text.
  virtual std::optional<std::string> text(ControlId element) = 0;
  // Whether a toggling control is on; none for a control that does not toggle.
  virtual std::optional<bool> toggled(ControlId element) = 0;
  virtual bool is_password(ControlId element) = 0;
  // True when unreadable.
  virtual bool enabled(ControlId element) = 0;
  // Whether it opens a further menu.
  virtual bool expandable(ControlId element) = 0;
  virtual bool expand(ControlId element) = 0;
  virtual bool collapse(ControlId element) = 0;
  // The control's own press (click, toggle, select, open); false when it offers none or it failed.
  virtual bool press(ControlId element) = 0;
  // False when the control takes no text or refused it.
  virtual bool set_text(ControlId element, std::string_view value) = 0;
  // Whether it is on screen now; a control its window keeps hidden is still listed.
  virtual bool showing(ControlId element) = 0;
  // Keyboard focus to the control, as a click in it would give.
  virtual bool focus(ControlId element) = 0;
  // Types a shortcut, modifiers and one character such as "ctrl+l", into `window`; false, with nothing typed,
  // when that window is not the active one (the keys would reach another app).
  virtual bool press_keys(ControlId window, std::string_view keys) = 0;
  // What was read below `element` is asked again at the next read: its window changed.
  virtual void refresh(ControlId element) = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  // A session for the calling thread; none when the service cannot be reached (no display, no bus).
  virtual std::unique_ptr<AutomationSession> session() const = 0;
};

}  // namespace dovrik::platform
