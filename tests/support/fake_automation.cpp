/*
 * Plays the automation interface and the app windows from plain data that a test lays out.
 * session() hands out sessions over one shared FakeAutomation; each turns controls of its tree
 * into ids, reads and changes them under the shared mutex, and logs actions such as presses there
 * for the test to check. Ids stand for raw pointers into the tree, so its vectors must not grow or
 * move while a session still uses them. The window functions work on a simple list, apart from the
 * tree.
 */
#include "support/fake_automation.h"

#include <algorithm>

namespace dovrik::testing {
namespace {

using platform::ControlId;

// Ids belong to the session that gave them out and mean nothing in another. The FakeAutomation is
// held by reference and must outlive the session; live goes up and down with the sessions that
// exist.
class FakeSession final : public platform::AutomationSession {
 public:
  explicit FakeSession(const FakeAutomation& automation) : automation_(automation) { ++automation_.live; }
  ~FakeSession() override { --automation_.live; }

  std::vector<ControlId> process_elements(std::uint32_t pid) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    // The session sees the automation as const, but its ids must lead to controls that press() and
    // set_text() can change.
    auto& apps = const_cast<FakeAutomation&>(automation_).apps;
    auto it = apps.find(pid);
    if (it == apps.end()) return {};
    std::vector<ControlId> out;
    for (auto& window : it->second)
      if (window.shown) out.push_back(keep(&window));
    return out;
  }
  ControlId window_element(std::uint32_t pid, std::string_view title) override {
    // No lock is held here, because process_elements() and name() each take it themselves.
    auto windows = process_elements(pid);
    for (ControlId w : windows)
      if (name(w) == title) return w;
    // Without a matching title the first shown window serves; 0 means that there is none.
    return windows.empty() ? 0 : windows.front();
  }
  std::vector<ControlId> children(ControlId id) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    std::vector<ControlId> out;
    for (auto& child : at(id)->children)
      if (child.shown) out.push_back(keep(&child));
    return out;
  }
  std::size_t child_count(ControlId id) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    // Hidden children count here and can be reached through child(), while children() leaves them
    // out. With three children, the middle one hidden, children() gives two ids, this gives 3, and
    // child(id, 1) is the hidden one.
    return at(id)->children.size();
  }
  ControlId child(ControlId id, std::size_t index) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    FakeControl* c = at(id);
    if (index >= c->children.size()) return 0;
    return keep(&c->children[index]);
  }
  platform::ControlKind kind(ControlId id) override { return read(id, &FakeControl::kind); }
  std::string name(ControlId id) override { return read(id, &FakeControl::name); }
  // A control stays where the test laid it.
  std::string identity(ControlId id) override {
    std::lock_guard lock(automation_.mutex);
    // The address is the same however often the control was given a new id, so two ids can be
    // compared through it.
    return std::to_string(reinterpret_cast<std::uintptr_t>(at(id)));
  }
  std::optional<std::string> text(ControlId id) override { return read(id, &FakeControl::text); }
  std::optional<bool> toggled(ControlId id) override { return read(id, &FakeControl::toggled); }
  bool is_password(ControlId id) override { return read(id, &FakeControl::password); }
  bool enabled(ControlId id) override { return read(id, &FakeControl::enabled); }
  bool expandable(ControlId id) override { return read(id, &FakeControl::expandable); }
  bool expand(ControlId id) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    FakeControl* c = at(id);
    if (!c->expandable) return false;
    // Only the log changes: the tree stays as laid, and children can be listed whether or not
    // expand() was called.
    automation_.actions.push_back("expand " + c->name);
    return true;
  }
  // Answers whether the control is expandable and, unlike expand(), logs nothing.
  bool collapse(ControlId id) override { return read(id, &FakeControl::expandable); }
  bool press(ControlId id) override {
    ++automation_.calls;
    // The callback is copied under the lock and run after it is released, so it can use the
    // session or change the tree without meeting a mutex that this call still holds.
    std::function<void()> then;
    {
      std::lock_guard lock(automation_.mutex);
      FakeControl* c = at(id);
      if (!c->takes_press) return false;
      ++c->presses;
      automation_.actions.push_back("press " + c->name);
      // Flips only a control that has a state; one without stays without.
      if (c->toggled) c->toggled = !*c->toggled;
      then = c->on_press;
    }
    if (then) then();
    return true;
  }
  bool set_text(ControlId id, std::string_view value) override {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    FakeControl* c = at(id);
    // A control without text refuses the value, while one whose text is empty still takes it.
    if (!c->text) return false;
    c->text = std::string(value);
    automation_.actions.push_back("set " + c->name);
    return true;
  }
  bool showing(ControlId id) override { return read(id, &FakeControl::shown); }
  bool focus(ControlId id) override { return read(id, &FakeControl::shown); }
  bool press_keys(ControlId window, std::string_view keys) override {
    ++automation_.calls;
    std::function<void()> then;
    {
      std::lock_guard lock(automation_.mutex);
      automation_.actions.push_back("keys " + std::string(keys));
      // Copied here and run after the lock, as in press().
      then = at(window)->on_keys;
    }
    if (then) then();
    return true;
  }
  // The fake's reads are never kept.
  void refresh(ControlId) override {}

 private:
  // Copies out the one field named by the member pointer, so the caller keeps no reference into
  // the tree once the lock is gone.
  template <class T>
  T read(ControlId id, T FakeControl::*field) {
    ++automation_.calls;
    std::lock_guard lock(automation_.mutex);
    return at(id)->*field;
  }
  // Under the tree's lock.
  ControlId keep(FakeControl* c) {
    // Notes each control that was given an id, so a test can tell which parts of the tree were
    // visited.
    automation_.asked_for.insert(c);
    // The id is the list's size after the push, so the first is 1 and 0 stays free for "no
    // control". The same control gets a new id each time it is asked for.
    controls_.push_back(c);
    return static_cast<ControlId>(controls_.size());
  }
  // Undoes that shift: id 3 is entry 2. An id of 0 wraps round to a huge index, and at() throws
  // for it as for an id never given out.
  FakeControl* at(ControlId id) { return controls_.at(id - 1); }

  const FakeAutomation& automation_;
  std::vector<FakeControl*> controls_;
};

}  // namespace

FakeControl fake_control(platform::ControlKind kind, std::string name, std::vector<FakeControl> children) {
  FakeControl c;
  c.kind = kind;
  c.name = std::move(name);
  c.children = std::move(children);
  return c;
}

FakeControl expandable_control(platform::ControlKind kind, std::string name) {
  FakeControl c = fake_control(kind, std::move(name));
  c.expandable = true;
  return c;
}

std::unique_ptr<platform::AutomationSession> FakeAutomation::session() const {
  ++sessions;
  // The hook runs before reachable is read, so it can still decide the outcome of this very call.
  // Refused sessions are counted as well.
  if (on_session) on_session();
  if (!reachable) return nullptr;
  return std::make_unique<FakeSession>(*this);
}

bool FakeAppWindows::bring_forward(std::uint32_t pid) {
  auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
  // front stays as it was when the process has no window or the request is not agreed to.
  if (it == windows.end() || !forward_agreed) return false;
  front = it->handle;
  return true;
}

bool FakeAppWindows::close_windows(std::uint32_t pid) {
  bool any = std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
  if (!any) return false;
  asked_to_close.push_back(pid);
  // Only processes listed in closing give up their windows. For others the request is noted and
  // the result is still true, so true means asked, not closed; windows_gone() tells the
  // difference.
  if (std::find(closing.begin(), closing.end(), pid) != closing.end())
    std::erase_if(windows, [&](const auto& w) { return w.pid == pid; });
  return true;
}

bool FakeAppWindows::windows_gone(std::uint32_t pid) const {
  // A process that never had a window counts as gone too.
  return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
}

}  // namespace dovrik::testing
