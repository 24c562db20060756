#pragma once
// dovrik's pane in a Word, Excel or PowerPoint document, opened the way the member would: the Home tab's
// dovrik button, or first Insert → My Add-ins → dovrik when the add-in is not loaded in that window. The look
// and the press are jobs that run on one automation session each; English and Korean Office are both known.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/automation.h"

namespace dovrik::computer::hands {

using platform::AutomationSession;
using platform::ControlId;
using platform::ControlKind;

// None when the press went through; else the lower-case clause that says what failed, which the runner wraps.
using PressFailure = std::optional<std::string>;

// The first descendant of `element` whose name is exactly one of `names` (tried in their order) and whose
// kind is one of `kinds`; 0 when there is none.
ControlId first_named(AutomationSession& session, ControlId element, std::initializer_list<std::string_view> names,
                      std::initializer_list<ControlKind> kinds);
// The same over each of the process's windows in turn.
ControlId first_named_in_app(AutomationSession& session, std::uint32_t pid,
                             std::initializer_list<std::string_view> names, ControlKind kind);

// A window title's first part: the text before the first " - " that leaves something, trimmed.
std::string split_title(std::string_view title);
// Whether the text (a title's first part) begins with the document's file name or stem, ending there or going on
// with " [", " (", " -", " —" or " –".
bool document_matches_path(std::string_view path, std::string_view text);

enum class OfficeLookKind { not_yet, ready, pane_open };
struct OfficeLook {
  OfficeLookKind kind = OfficeLookKind::not_yet;
  std::string why;  // with not_yet
};

// The document's window among the process's windows, by its title; 0 when none shows it.
ControlId find_office_window(AutomationSession& session, std::uint32_t pid, std::string_view path);
bool office_pane_open(AutomationSession& session, ControlId window);

// Whether the document's window is there, and how far the pane is from open.
OfficeLook look_at_office_window(AutomationSession& session, std::string_view path, std::string_view file_name,
                                 std::string_view app, std::uint32_t pid);
// Opens the pane: no failure also when it was open already.
PressFailure insert_office_add_in(AutomationSession& session, base::Clock& clock, std::string_view path,
                           std::string_view app, std::uint32_t pid);
// Presses the dovrik button at most twice, giving the pane 6 s after each press.
PressFailure press_office_button(AutomationSession& session, base::Clock& clock, ControlId window);

}  // namespace dovrik::computer::hands
