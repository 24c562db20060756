#include "computer/apps/file_dialog.h"

#include <deque>

#include "computer/apps/controls.h"

namespace dovrik::computer::apps {
namespace {

using platform::AutomationSession;
using platform::ControlId;
using platform::ControlKind;

constexpr std::chrono::milliseconds kLookAgain{250};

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
  ControlId field = first_below(s, dialog, [&](ControlId c) { return s.kind(c) == ControlKind::edit; });
  if (field == 0) return "its file dialog had no File name box";
  s.set_text(field, path);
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
