#include "computer/apps/file_dialog.h"

#include <algorithm>
#include <deque>

#include "computer/apps/controls.h"

namespace dovrik::computer::apps {
namespace {

using platform::AutomationSession;
using platform::ControlId;
using platform::ControlKind;

constexpr std::chrono::milliseconds kLookAgain{250};
// How long a field that a shortcut asked for may take to show, however little of the time-out is left.
constexpr std::chrono::milliseconds kFieldShows{2000};
constexpr std::chrono::milliseconds kPathSettles{500};

ControlId find_dialog(AutomationSession& s, std::uint32_t pid) {
  for (ControlId top : s.process_elements(pid))
    if (s.kind(top) == ControlKind::dialog) return top;
  return 0;
}

// The first control below `root`, breadth first, that `wanted` takes.
template <class Wanted>
ControlId first_below(AutomationSession& s, ControlId root, Wanted wanted) {
  std::deque<ControlId> queue{root};
  while (!queue.empty()) {
    ControlId e = queue.front();
    queue.pop_front();
    for (ControlId child : s.children(e)) {
      if (wanted(child)) return child;
      queue.push_back(child);
    }
  }
  return 0;
}

// The field a path is typed into: the first one on screen that is not a password's.
ControlId name_box(AutomationSession& s, ControlId dialog) {
  return first_below(s, dialog, [&](ControlId c) {
    return s.kind(c) == ControlKind::edit && !s.is_password(c) && s.showing(c);
  });
}

}  // namespace

std::optional<std::string> fill_file_dialog(AutomationSession& s, base::Clock& clock, std::uint32_t pid,
                                            std::string_view path, std::chrono::milliseconds timeout) {
  auto deadline = clock.now() + timeout;
  ControlId dialog = find_dialog(s, pid);
  while (dialog == 0) {
    if (clock.now() > deadline) return "its file dialog did not open";
    clock.sleep_for(kLookAgain);
    dialog = find_dialog(s, pid);
  }
  ControlId field = name_box(s, dialog);
  // GTK's open-file chooser keeps its location field hidden until its shortcut asks for it; the field then
  // shows a moment later. Keys are typed only into the dialog while it is the active window.
  bool asked = false;
  auto field_deadline = std::max(deadline, clock.now() + kFieldShows);
  while (field == 0) {
    if (!asked) asked = s.press_keys(dialog, "ctrl+l");
    if (clock.now() > field_deadline) return "its file dialog had no File name box";
    clock.sleep_for(kLookAgain);
    s.refresh(dialog);
    field = name_box(s, dialog);
  }
  // The chooser opens what its focused field names, not the file picked in its list.
  s.focus(field);
  if (!s.set_text(field, path)) return "its file dialog did not take the file";
  // GTK's chooser takes a typed path in a moment after the text changes; an Open pressed sooner is lost.
  clock.sleep_for(kPathSettles);
  ControlId open = first_below(s, dialog, [&](ControlId c) {
    return s.kind(c) == ControlKind::button && labels_match(element_name(s, c), "Open");
  });
  if (open == 0) return "its file dialog had no Open button";
  s.press(open);
  deadline = clock.now() + timeout;
  while (find_dialog(s, pid) != 0) {
    if (clock.now() > deadline) return "its file dialog did not take the file";
    clock.sleep_for(kLookAgain);
  }
  return std::nullopt;
}

}  // namespace dovrik::computer::apps
