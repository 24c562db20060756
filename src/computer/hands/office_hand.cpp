/*
 * Finds and presses dovrik's controls in an Office window by name and kind. A look reports how far
 * the pane is from open; the press starts from the state the window is in, going straight to the
 * dovrik button or first through Insert and My Add-ins. Both find the window by matching the first
 * part of its title with the document's path. A control id of 0 means not found. Since the session
 * keeps what it has read, the window is refreshed after a press before it is searched again.
 */
#include "computer/hands/office_hand.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::computer::hands {
namespace {

using namespace std::chrono_literals;

// A dovrik control of either kind is taken as the button, while a pane or list item of the same
// name is not.
const std::initializer_list<ControlKind> kButton = {ControlKind::button, ControlKind::check_box};
const std::initializer_list<std::string_view> kDovrik = {"dovrik"};
const std::initializer_list<std::string_view> kInsert = {"Insert", "삽입"};
const std::initializer_list<std::string_view> kMyAddIns = {"My Add-ins", "내 추가 기능"};
const std::initializer_list<std::string_view> kAddInsGroup = {"Add-ins", "추가 기능"};

constexpr auto kAfterInsertTab = 800ms;
constexpr auto kAfterAddInsGroup = 800ms;
constexpr auto kAfterMyAddIns = 1500ms;
constexpr auto kLookStep = 250ms;
constexpr int kButtonLooks = 20;
constexpr auto kBeforeButton = 600ms;
// 24 looks of 250 ms make the 6 s a pane gets after a press; kButtonLooks makes 5 s the same way.
constexpr int kPaneLooks = 24;
constexpr int kButtonPresses = 2;

// Depth first: a child is tested, then everything under it, before its next sibling, so a deep
// match under the first child wins over a shallow one under the second. `element` itself is not
// tested.
ControlId first_below(AutomationSession& s, ControlId element, std::string_view name,
                      std::initializer_list<ControlKind> kinds) {
  for (ControlId child : s.children(element)) {
    if (s.name(child) == name && std::find(kinds.begin(), kinds.end(), s.kind(child)) != kinds.end()) return child;
    if (ControlId found = first_below(s, child, name, kinds)) return found;
  }
  return 0;
}

}  // namespace

ControlId first_named(AutomationSession& session, ControlId element, std::initializer_list<std::string_view> names,
                      std::initializer_list<ControlKind> kinds) {
  // A whole search is made per name, so an earlier name found deep down wins over a later one near
  // the top.
  for (std::string_view name : names)
    if (ControlId found = first_below(session, element, name, kinds)) return found;
  return 0;
}

ControlId first_named_in_app(AutomationSession& session, std::uint32_t pid,
                             std::initializer_list<std::string_view> names, ControlKind kind) {
  for (ControlId window : session.process_elements(pid))
    if (ControlId found = first_named(session, window, names, {kind})) return found;
  return 0;
}

std::string split_title(std::string_view title) {
  for (std::size_t at = 0;;) {
    // For " - Plan - Figma" the first " - " is at 0 and leaves an empty part, so `at` becomes 3;
    // the next is at 7 and gives "Plan". A title without text in any part gives an empty string.
    std::size_t next = title.find(" - ", at);
    std::string_view part = base::trim_white_space(title.substr(at, next == std::string_view::npos ? next : next - at));
    if (!part.empty()) return std::string(part);
    if (next == std::string_view::npos) return {};
    at = next + 3;
  }
}

bool document_matches_path(std::string_view path, std::string_view text) {
  static constexpr std::array<std::string_view, 5> kGoingOn = {" [", " (", " -", " —", " –"};
  std::filesystem::path file = std::filesystem::path(path).filename();
  std::string_view trimmed = base::trim_white_space(text);
  // Both forms are tried because a title may leave out the extension. For Report.docx, "Report
  // (Read-Only)" matches by the stem, while "Report2" leaves "2" and fails. An empty start is
  // skipped, or a path without a file name would match an untitled window.
  for (const std::string& start : {file.string(), file.stem().string()}) {
    if (start.empty() || !base::starts_with_ignoring_ascii_case(trimmed, start)) continue;
    std::string_view rest = trimmed.substr(start.size());
    if (rest.empty() || std::any_of(kGoingOn.begin(), kGoingOn.end(), [&](auto on) { return rest.starts_with(on); }))
      return true;
  }
  return false;
}

// This computer gives no window class, so the process and the title alone tell the document's window.
ControlId find_office_window(AutomationSession& session, std::uint32_t pid, std::string_view path) {
  for (ControlId window : session.process_elements(pid))
    if (document_matches_path(path, split_title(session.name(window)))) return window;
  return 0;
}

bool office_pane_open(AutomationSession& session, ControlId window) {
  return first_named(session, window, kDovrik, {ControlKind::pane}) != 0;
}

OfficeLook look_at_office_window(AutomationSession& session, std::string_view path, std::string_view file_name,
                                 std::string_view app, std::uint32_t pid) {
  ControlId window = find_office_window(session, pid, path);
  if (!window)
    return {OfficeLookKind::not_yet, fmt::format("{} did not show {} in a window in time.", app, file_name)};
  // Tested before the button, because an open pane reported as `ready` would send the runner on to
  // a press.
  if (office_pane_open(session, window)) return {OfficeLookKind::pane_open, {}};
  if (first_named(session, window, kDovrik, kButton) || first_named(session, window, kInsert, {ControlKind::tab_item}))
    return {OfficeLookKind::ready, {}};
  return {OfficeLookKind::not_yet,
          fmt::format("{} shows neither a dovrik button nor an Insert tab for {}.", app, file_name)};
}

PressFailure insert_office_add_in(AutomationSession& session, base::Clock& clock, std::string_view path,
                           std::string_view app, std::uint32_t pid) {
  ControlId window = find_office_window(session, pid, path);
  if (!window) return "its window was not there";
  // Tested again although a look came first: the runner may have waited up to 20 s for the member
  // to pause, and the pane may have opened since.
  if (office_pane_open(session, window)) return std::nullopt;
  if (first_named(session, window, kDovrik, kButton)) return press_office_button(session, clock, window);

  ControlId insert = first_named(session, window, kInsert, {ControlKind::tab_item});
  if (!insert) return "the Insert tab was not there";
  // A tab that would not be selected shows in the next search.
  session.press(insert);
  clock.sleep_for(kAfterInsertTab);
  // The session keeps what it read of the window: what a press brought in is read only once asked again.
  session.refresh(window);

  ControlId my_add_ins = first_named(session, window, kMyAddIns, {ControlKind::split_button});
  if (!my_add_ins) {
    // A narrow ribbon folds My Add-ins into the Add-ins group, whose menu may be a window of its own.
    if (ControlId group = first_named(session, window, kAddInsGroup, {ControlKind::menu_item})) {
      session.expand(group);
      clock.sleep_for(kAfterAddInsGroup);
      session.refresh(window);
      // Searches the process's windows afresh, as `window` alone may not contain the menu that
      // expand opened.
      my_add_ins = first_named_in_app(session, pid, kMyAddIns, ControlKind::split_button);
    }
  }
  if (!my_add_ins) return "My Add-ins was not on the Insert tab";
  session.expand(my_add_ins);
  clock.sleep_for(kAfterMyAddIns);

  ControlId item = first_named_in_app(session, pid, kDovrik, ControlKind::list_item);
  if (!item)
    return fmt::format(
        "dovrik is not in {}'s Add\u2011ins list: {} reads its add-ins when it starts \u2014 if it was open when "
        "dovrik was set up, quit it (ComputerQuit) and open the file again with `hand`; if dovrik was never set "
        "up, set it up (ComputerSetUp, office)",
        app, app);
  if (!session.press(item)) return "dovrik in My Add-ins did not take the press";

  bool came = false;
  for (int look = 0; look < kButtonLooks && !came; ++look) {
    clock.sleep_for(kLookStep);
    session.refresh(window);
    came = first_named(session, window, kDovrik, kButton) != 0;
  }
  if (!came) return "its button did not come onto the Home tab";
  clock.sleep_for(kBeforeButton);
  return press_office_button(session, clock, window);
}

PressFailure press_office_button(AutomationSession& session, base::Clock& clock, ControlId window) {
  for (int presses = 0; presses < kButtonPresses; ++presses) {
    // Searched anew for the second press, after the refreshes in between. A missing button or a
    // refused press returns at once; the second press comes only when 24 looks saw no pane.
    ControlId button = first_named(session, window, kDovrik, kButton);
    if (!button) return "its button was not on the Home tab";
    if (!session.press(button)) return "the dovrik button did not take the press";
    for (int look = 0; look < kPaneLooks; ++look) {
      clock.sleep_for(kLookStep);
      session.refresh(window);
      if (office_pane_open(session, window)) return std::nullopt;
    }
  }
  return "its pane did not open after the dovrik button was pressed twice";
}

}  // namespace dovrik::computer::hands
