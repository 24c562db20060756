#include "platform/host/atspi_session.h"

#include <atspi/atspi.h>
#include <atspi/atspi-gmain.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovrik::platform::host {
namespace {

// libatspi keeps process-wide caches without locks of its own: one call at a time talks to the bus. Each
// call ends within the bus time-out, so a hung app holds the others back by that much at most.
std::recursive_mutex& bus_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// libatspi talks to each app over a connection of its own, which it hands to the process's default main loop:
// here that is the shell's window thread, which then read the answers a job was waiting for, so that the job
// sat out the whole bus time-out on call after call. The connections this program talks over are handed to a
// loop of its own instead, run by one thread that reads them only under the bus lock, between the jobs' calls.
GMainContext* apps_context() {
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    std::thread([c] {
      ::pthread_setname_np(::pthread_self(), "dovrik-a11y");
      g_main_context_acquire(c);
      std::vector<GPollFD> fds(8);
      for (;;) {
        gint priority = 0, timeout = -1, count = 0;
        {
          std::lock_guard lock(bus_mutex());
          g_main_context_prepare(c, &priority);
          while ((count = g_main_context_query(c, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
                 static_cast<gint>(fds.size()))
            fds.resize(static_cast<std::size_t>(count));
        }
        g_poll(fds.data(), static_cast<guint>(count), timeout);
        std::lock_guard lock(bus_mutex());
        if (g_main_context_check(c, priority, fds.data(), count)) g_main_context_dispatch(c);
      }
    }).detach();
    return c;
  }();
  return context;
}

// A connection's bookkeeping in libatspi belongs to the thread whose loop watches it, and moving it frees the old
// bookkeeping: the move is made by the window thread, between two of its own dispatches, while the job that asked
// for it waits and keeps every other caller out under the bus lock.
struct ConnectionMove {
  DBusConnection* bus;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, done = false, abandoned = false;
};

dbus_int32_t& moved_slot() {
  static dbus_int32_t slot = -1;
  return slot;
}

gboolean move_connection(gpointer data) {
  auto& move = *static_cast<std::shared_ptr<ConnectionMove>*>(data);
  {
    std::lock_guard lock(move->mutex);
    if (move->abandoned) return G_SOURCE_REMOVE;
    move->started = true;
  }
  atspi_dbus_connection_setup_with_g_main(move->bus, apps_context());
  dbus_connection_set_data(move->bus, moved_slot(), move->bus, nullptr);
  std::lock_guard lock(move->mutex);
  move->done = true;
  move->changed.notify_all();
  return G_SOURCE_REMOVE;
}

// The accessibility bus itself stays with the window thread: this program's own windows answer on it there.
void talk_to_app_here(AtspiAccessible* object) {
  AtspiApplication* app = object != nullptr ? object->parent.app : nullptr;
  if (app == nullptr || app->bus == nullptr || app->bus == atspi_get_a11y_bus()) return;
  if (moved_slot() < 0 && !dbus_connection_allocate_data_slot(&moved_slot())) return;
  if (dbus_connection_get_data(app->bus, moved_slot()) != nullptr) return;
  auto move = std::make_shared<ConnectionMove>();
  move->bus = dbus_connection_ref(app->bus);
  // Runs here at once when no thread runs the window loop.
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_HIGH, move_connection, new std::shared_ptr<ConnectionMove>(move),
      [](gpointer data) { delete static_cast<std::shared_ptr<ConnectionMove>*>(data); });
  std::unique_lock lock(move->mutex);
  // A window thread that is busy this long leaves the connection where it is until the next call.
  if (!move->changed.wait_for(lock, std::chrono::seconds(2), [&] { return move->started; })) move->abandoned = true;
  else move->changed.wait(lock, [&] { return move->done; });
  lock.unlock();
  dbus_connection_unref(move->bus);
}

bool bus_reached() {
  std::lock_guard lock(bus_mutex());
  static const bool reached = [] {
    // Asked for far slower apps than the library's own default, which readers of big windows would hit.
    atspi_set_timeout(5000, 15000);
    if (atspi_init() > 1) return false;
    apps_context();
    return true;
  }();
  return reached;
}

template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

void drop(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

// A call's answer, counted only when the bus raised no error with it.
bool succeeded(bool ok, GError*& error) {
  bool failed = error != nullptr;
  drop(error);
  return ok && !failed;
}

std::string take_text(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

ControlKind kind_of_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return ControlKind::button;
    case ATSPI_ROLE_CHECK_BOX: return ControlKind::check_box;
    case ATSPI_ROLE_COMBO_BOX: return ControlKind::combo_box;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT: return ControlKind::edit;
    case ATSPI_ROLE_LINK: return ControlKind::hyperlink;
    case ATSPI_ROLE_LIST_ITEM: return ControlKind::list_item;
    case ATSPI_ROLE_TREE_ITEM: return ControlKind::tree_item;
    case ATSPI_ROLE_TABLE_CELL: return ControlKind::data_item;
    // A menu that opens from an item is the item itself here.
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return ControlKind::menu_item;
    case ATSPI_ROLE_RADIO_BUTTON: return ControlKind::radio_button;
    case ATSPI_ROLE_SLIDER: return ControlKind::slider;
    case ATSPI_ROLE_SPIN_BUTTON: return ControlKind::spinner;
    case ATSPI_ROLE_PAGE_TAB: return ControlKind::tab_item;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING: return ControlKind::text;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB: return ControlKind::document;
    case ATSPI_ROLE_MENU_BAR: return ControlKind::menu_bar;
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER: return ControlKind::dialog;
    case ATSPI_ROLE_PANEL: return ControlKind::pane;
    default: return ControlKind::other;
  }
}

bool toggles(AtspiRole role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

class AtspiSession final : public AutomationSession {
 public:
  ~AtspiSession() override {
    std::lock_guard lock(bus_mutex());
    for (auto& e : elements_) g_object_unref(e.object);
  }

  std::vector<ControlId> process_elements(std::uint32_t pid) override {
    std::lock_guard lock(bus_mutex());
    ControlId app = application(pid);
    if (app == 0) return {};
    // Windows come and go during a job (a menu, a dialog): they are asked for afresh.
    at(app)->child_count.reset();
    return children(app);
  }

  ControlId window_element(std::uint32_t pid, std::string_view title) override {
    std::lock_guard lock(bus_mutex());
    std::vector<ControlId> windows = process_elements(pid);
    for (ControlId w : windows)
      if (name(w) == title) return w;
    return windows.empty() ? 0 : windows.front();
  }

  std::vector<ControlId> children(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    std::vector<ControlId> out;
    for (std::size_t i = 0, n = child_count(id); i < n; ++i)
      if (ControlId c = child(id, i)) out.push_back(c);
    return out;
  }

  std::size_t child_count(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return 0;
    if (!e->child_count) {
      GError* error = nullptr;
      gint count = atspi_accessible_get_child_count(e->object, &error);
      drop(error);
      e->child_count = static_cast<std::size_t>(std::max(count, 0));
      e->children.assign(*e->child_count, 0);
    }
    return *e->child_count;
  }

  ControlId child(ControlId id, std::size_t index) override {
    std::lock_guard lock(bus_mutex());
    if (index >= child_count(id)) return 0;
    if (at(id)->children[index] == 0) {
      GError* error = nullptr;
      AtspiAccessible* c = atspi_accessible_get_child_at_index(at(id)->object, static_cast<gint>(index), &error);
      drop(error);
      if (c == nullptr) return 0;
      ControlId kept = keep(c);
      at(id)->children[index] = kept;
    }
    return at(id)->children[index];
  }

  ControlKind kind(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    auto r = role(id);
    return r ? kind_of_role(*r) : ControlKind::other;
  }

  std::string name(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return {};
    if (!e->name) {
      GError* error = nullptr;
      e->name = take_text(atspi_accessible_get_name(e->object, &error));
      drop(error);
    }
    return *e->name;
  }

  std::string identity(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return {};
    // The app's connection on the bus is never another's, and the path names one object of it while it lives.
    const AtspiObject& object = e->object->parent;
    if (object.app == nullptr || object.app->bus_name == nullptr || object.path == nullptr) return {};
    return std::string(object.app->bus_name) + object.path;
  }

  std::optional<std::string> text(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return std::nullopt;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e->object));
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e->object));
    if (!editable || !text) return std::nullopt;
    GError* error = nullptr;
    std::string out = take_text(atspi_text_get_text(text.get(), 0, -1, &error));
    bool failed = error != nullptr;
    drop(error);
    if (failed) return std::nullopt;
    return out;
  }

  std::optional<bool> toggled(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    auto r = role(id);
    if (!r || !toggles(*r)) return std::nullopt;
    return has_state(id, ATSPI_STATE_CHECKED);
  }

  bool is_password(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    auto r = role(id);
    return r && *r == ATSPI_ROLE_PASSWORD_TEXT;
  }

  bool enabled(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return true;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(e->object));
    if (!states) return true;
    return atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE) ||
           atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED);
  }

  bool expandable(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    auto r = role(id);
    if (r && *r == ATSPI_ROLE_MENU) return true;
    return action_index(id, {"expand", "open"}).has_value();
  }

  bool expand(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    if (has_state(id, ATSPI_STATE_EXPANDED)) return true;
    return run_action(id, {"expand", "open", "click"});
  }

  bool collapse(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    if (auto r = role(id); r && *r == ATSPI_ROLE_MENU) {
      // A click on an open menu leaves it open: the menu bar closes it, with every menu opened from it, once
      // nothing on the bar is chosen any more, as when the member clicks elsewhere.
      if (deselect_in_parent(id)) return true;
      return run_action(id, {"collapse"});
    }
    return run_action(id, {"collapse"});
  }

  bool press(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    // The same order as invoking, toggling, selecting, opening, then the control's first action.
    static constexpr std::array<const char*, 7> kPresses = {"click", "press", "activate", "toggle", "select",
                                                            "expand", "open"};
    if (auto i = action_index(id, {kPresses.begin(), kPresses.end()})) return do_action(id, *i);
    if (action_count(id) > 0) return do_action(id, 0);
    return false;
  }

  bool set_text(ControlId id, std::string_view value) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return false;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e->object));
    if (!editable) return false;
    GError* error = nullptr;
    std::string text(value);
    return succeeded(atspi_editable_text_set_text_contents(editable.get(), text.c_str(), &error), error);
  }

  bool showing(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    return has_state(id, ATSPI_STATE_SHOWING);
  }

  bool focus(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    Element* e = at(id);
    if (e == nullptr) return false;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(e->object));
    if (!component) return false;
    GError* error = nullptr;
    return succeeded(atspi_component_grab_focus(component.get(), &error), error);
  }

  bool press_keys(ControlId window, std::string_view keys) override {
    std::lock_guard lock(bus_mutex());
    auto shortcut = parse_shortcut(keys);
    if (!shortcut) return false;
    // Keys go to whatever window has the keyboard: an inactive window is asked to come forward first, and
    // nothing is typed unless it did.
    if (!has_state(window, ATSPI_STATE_ACTIVE)) {
      focus(window);
      if (!has_state(window, ATSPI_STATE_ACTIVE)) return false;
    }
    GError* error = nullptr;
    bool locked = shortcut->modifiers == 0 ||
                  atspi_generate_keyboard_event(shortcut->modifiers, nullptr, ATSPI_KEY_LOCKMODIFIERS, &error);
    drop(error);
    bool typed = locked && atspi_generate_keyboard_event(shortcut->key, nullptr, ATSPI_KEY_SYM, &error);
    drop(error);
    // Modifiers are never left locked, whatever the key did.
    if (shortcut->modifiers != 0) {
      atspi_generate_keyboard_event(shortcut->modifiers, nullptr, ATSPI_KEY_UNLOCKMODIFIERS, &error);
      drop(error);
    }
    return typed;
  }

  void refresh(ControlId id) override {
    std::lock_guard lock(bus_mutex());
    if (Element* e = at(id)) atspi_accessible_clear_cache(e->object);
    // Which of the kept elements lie below it is not known here: every child list is asked for again.
    for (Element& kept : elements_) {
      kept.child_count.reset();
      kept.children.clear();
    }
  }

 private:
  struct Shortcut {
    glong modifiers = 0;
    glong key = 0;
  };
  // Modifiers (ctrl, alt, shift) and one printable ASCII character, whose key symbol is its code.
  static std::optional<Shortcut> parse_shortcut(std::string_view keys) {
    Shortcut out;
    while (true) {
      auto plus = keys.find('+');
      if (plus == std::string_view::npos || plus + 1 == keys.size()) break;
      std::string_view modifier = keys.substr(0, plus);
      if (modifier == "ctrl") out.modifiers |= 1 << ATSPI_MODIFIER_CONTROL;
      else if (modifier == "alt") out.modifiers |= 1 << ATSPI_MODIFIER_ALT;
      else if (modifier == "shift") out.modifiers |= 1 << ATSPI_MODIFIER_SHIFT;
      else return std::nullopt;
      keys.remove_prefix(plus + 1);
    }
    if (keys.size() != 1 || keys[0] < 0x20 || keys[0] > 0x7e) return std::nullopt;
    out.key = keys[0];
    return out;
  }

  struct Element {
    AtspiAccessible* object;
    std::optional<AtspiRole> role;
    std::optional<std::string> name;
    std::optional<std::size_t> child_count;
    std::vector<ControlId> children;  // 0 where not asked for yet
  };

  ControlId keep(AtspiAccessible* object) {
    elements_.push_back(Element{object, std::nullopt, std::nullopt, std::nullopt, {}});
    return static_cast<ControlId>(elements_.size());
  }
  Element* at(ControlId id) {
    if (id == 0 || id > elements_.size()) return nullptr;
    Element* e = &elements_[id - 1];
    // Before every call: libatspi may have opened the app's own connection since the last one.
    talk_to_app_here(e->object);
    return e;
  }

  ControlId application(std::uint32_t pid) {
    if (pid == 0) return 0;
    if (desktop_ == 0) {
      AtspiAccessible* desktop = atspi_get_desktop(0);
      if (desktop == nullptr) return 0;
      desktop_ = keep(desktop);
    }
    for (ControlId app : children(desktop_)) {
      GError* error = nullptr;
      guint owner = atspi_accessible_get_process_id(at(app)->object, &error);
      bool failed = error != nullptr;
      drop(error);
      if (!failed && owner == pid) return app;
    }
    return 0;
  }

  std::optional<AtspiRole> role(ControlId id) {
    Element* e = at(id);
    if (e == nullptr) return std::nullopt;
    if (!e->role) {
      GError* error = nullptr;
      AtspiRole r = atspi_accessible_get_role(e->object, &error);
      bool failed = error != nullptr;
      drop(error);
      if (failed) return std::nullopt;
      e->role = r;
    }
    return e->role;
  }

  bool has_state(ControlId id, AtspiStateType state) {
    Element* e = at(id);
    if (e == nullptr) return false;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(e->object));
    return states && atspi_state_set_contains(states.get(), state);
  }

  // Clears the parent's choice when it is this element; false when the parent offers no choosing or chose another.
  bool deselect_in_parent(ControlId id) {
    Element* e = at(id);
    if (e == nullptr) return false;
    GError* error = nullptr;
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(e->object, &error));
    drop(error);
    gint index = atspi_accessible_get_index_in_parent(e->object, &error);
    if (!succeeded(index >= 0, error) || !parent) return false;
    Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
    if (!selection) return false;
    if (!succeeded(atspi_selection_is_child_selected(selection.get(), index, &error), error)) return false;
    return succeeded(atspi_selection_clear_selection(selection.get(), &error), error);
  }

  gint action_count(ControlId id) {
    Element* e = at(id);
    if (e == nullptr) return 0;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(e->object));
    if (!action) return 0;
    GError* error = nullptr;
    gint n = atspi_action_get_n_actions(action.get(), &error);
    drop(error);
    return n;
  }

  // The first of `names`, in their order, that the control offers.
  std::optional<gint> action_index(ControlId id, std::initializer_list<const char*> names) {
    return action_index(id, std::vector<const char*>(names));
  }
  std::optional<gint> action_index(ControlId id, const std::vector<const char*>& names) {
    Element* e = at(id);
    if (e == nullptr) return std::nullopt;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(e->object));
    if (!action) return std::nullopt;
    GError* error = nullptr;
    gint n = atspi_action_get_n_actions(action.get(), &error);
    drop(error);
    std::vector<std::string> offered;
    for (gint i = 0; i < n; ++i) {
      offered.push_back(take_text(atspi_action_get_action_name(action.get(), i, &error)));
      drop(error);
    }
    for (const char* wanted : names)
      for (gint i = 0; i < n; ++i)
        if (offered[static_cast<std::size_t>(i)] == wanted) return i;
    return std::nullopt;
  }

  bool run_action(ControlId id, std::initializer_list<const char*> names) {
    auto i = action_index(id, names);
    return i && do_action(id, *i);
  }

  bool do_action(ControlId id, gint index) {
    Element* e = at(id);
    if (e == nullptr) return false;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(e->object));
    if (!action) return false;
    GError* error = nullptr;
    bool ok = atspi_action_do_action(action.get(), index, &error);
    bool failed = error != nullptr;
    drop(error);
    return ok && !failed;
  }

  std::vector<Element> elements_;
  ControlId desktop_ = 0;
};

}  // namespace

std::unique_ptr<AutomationSession> atspi_session() {
  if (!bus_reached()) return nullptr;
  return std::make_unique<AtspiSession>();
}

}  // namespace dovrik::platform::host
