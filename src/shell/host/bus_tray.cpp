/*
 * Offers one tray icon and its menu as two objects on the session bus, for the desktop's tray host
 * to read and call. The build stores the icon, registers the objects and only then tells the
 * watcher, since a host may ask for properties as soon as it hears of the item. After that the
 * setters change the stored icon and send a signal, and the host reads the new values back through
 * the callbacks. Those callbacks and the watch on the watcher's name run on the bus thread; the
 * state they share with the program's calls has its own lock.
 */
#include "shell/host/bus_tray.h"

#include <unistd.h>

#include <utility>

#include "base/refusal.h"
#include "shell/host/bus_connection.h"

namespace dovrik::shell::host {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The build takes these interfaces by position, the item first and the menu second, so their order
// must stay. A property added here also needs a branch in on_get: without one it gets the value of
// the last return there, whose type may not fit.
constexpr const char* kObjects = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// The picture as the protocol carries it: ARGB32 in network byte order.
GVariant* pixmaps(const TrayPicture& p) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  std::string argb(p.rgba.size(), '\0');
  // Moves alpha from the end of each pixel to its front: the bytes 10 20 30 255 become 255 10 20
  // 30. The bound keeps a last, incomplete pixel from being read past the end; its bytes stay
  // zero.
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    argb[i] = static_cast<char>(p.rgba[i + 3]);
    argb[i + 1] = static_cast<char>(p.rgba[i]);
    argb[i + 2] = static_cast<char>(p.rgba[i + 1]);
    argb[i + 3] = static_cast<char>(p.rgba[i + 2]);
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_variant_builder_add(&list, "(ii@ay)", p.width, p.height, bytes);
  return g_variant_builder_end(&list);
}

// The tooltip's first line is its title, the others its text.
GVariant* tooltip(const std::string& text) {
  // "Mail\nTwo new" gives the title "Mail" and the text "Two new". Without a line break cut is
  // npos, so the first substr takes the whole text and the rest is empty.
  std::size_t cut = text.find('\n');
  std::string title = text.substr(0, cut);
  std::string rest = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
  return g_variant_new("(sa(iiay)ss)", "", &none, title.c_str(), rest.c_str());
}

// Used by both GetLayout and GetGroupProperties, so an item looks the same in either answer. A
// separator carries its type alone; a check item has the toggle pair on top of its label.
GVariant* item_properties(const TrayMenuItem& item) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (item.kind == TrayMenuItem::Kind::separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  }
  if (item.kind == TrayMenuItem::Kind::check) {
    g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
  return g_variant_builder_end(&props);
}

// The menu's items have the ids 1, 2, ... in their order; 0 is the menu itself.
GVariant* layout(const TrayMenu& menu) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The menu is flat, so each child gets an empty list of its own. Item 0 goes out as id 1, and
  // on_call undoes this with menu[id - 1]; the two must change together.
  for (std::size_t i = 0; i < menu.size(); ++i) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}av)", static_cast<int>(i + 1), item_properties(menu[i]), &none));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(ia{sv}av)", 0, &root, &children);
}

// Takes a copy of the handler and calls it without the lock, as the handler may call a setter,
// which takes the same lock.
void click(BusTray::State& state, TrayClick::Button button, gint32 x, gint32 y) {
  std::function<void(const TrayClick&)> handler;
  {
    std::lock_guard lock(state.mutex);
    handler = state.icon.on_click;
  }
  if (!handler) return;
  // The tray host tells where the member clicked, not where the icon is; nothing where it gives no place.
  std::optional<IconRect> rect;
  // Both coordinates at zero count as no place given; a click at x 0 and y 5 still has one.
  if (x != 0 || y != 0) rect = IconRect{static_cast<double>(x), static_cast<double>(y), 0, 0, true};
  handler(TrayClick{TrayClick::Kind::click, button, false, rect});
  handler(TrayClick{TrayClick::Kind::click, button, true, rect});
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<BusTray::State*>(data);
  std::string_view m = method;
  if (g_strcmp0(interface, kItemInterface) == 0) {
    gint32 x = 0, y = 0;
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
    // Replies before the handler runs, so the tray host does not wait for whatever the program
    // does with the click.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") click(state, TrayClick::Button::left, x, y);
    if (m == "SecondaryActivate") click(state, TrayClick::Button::middle, x, y);
    if (m == "ContextMenu") click(state, TrayClick::Button::right, x, y);
    return;
  }
  // One copy under one lock keeps the menu and its revision a matching pair, and lets the chosen
  // callback run unlocked, so it can set a new menu. The rest of the call works on this copy even
  // if the menu changes meanwhile.
  TrayMenu menu;
  unsigned revision = 0;
  std::function<void(const std::string&)> chosen;
  {
    std::lock_guard lock(state.mutex);
    menu = state.icon.menu;
    revision = state.revision;
    chosen = state.icon.on_menu;
  }
  if (m == "GetLayout") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision, layout(menu)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Ids outside the menu are left out of the answer: with three items, a request for 0, 2 and 7
    // returns item 2 alone. The property names asked for are not read; each item comes with its
    // full set.
    while (g_variant_iter_next(ids, "i", &id))
      if (id >= 1 && static_cast<std::size_t>(id) <= menu.size())
        g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(menu[id - 1]));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // The range is checked against the copied menu, so an id left over from a longer menu chooses
    // nothing. The callback later gets the item's own id, not this number.
    bool clicked = g_strcmp0(event, "clicked") == 0 && id >= 1 && static_cast<std::size_t>(id) <= menu.size();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked && chosen && menu[id - 1].kind != TrayMenuItem::Kind::separator) chosen(menu[id - 1].id);
  } else if (m == "AboutToShow") {
    // No update is needed before showing, as set_menu announces each change itself.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "EventGroup" || m == "AboutToShowGroup") {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
    if (m == "EventGroup") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &none));
    } else {
      GVariantBuilder none2;
      g_variant_builder_init(&none2, G_VARIANT_TYPE("ai"));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &none, &none2));
    }
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                 GError**, gpointer data) {
  auto& state = *static_cast<BusTray::State*>(data);
  std::string_view p = property;
  std::lock_guard lock(state.mutex);
  if (g_strcmp0(interface, kMenuInterface) == 0) {
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    // IconThemePath is what remains here: GIO passes on only properties that the XML names. It is
    // an empty list of strings.
    return g_variant_new_strv(nullptr, 0);
  }
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(state.icon.id.c_str());
  if (p == "Title") return g_variant_new_string("dovrik");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string("");
  if (p == "IconPixmap") return pixmaps(state.icon.picture);
  if (p == "ToolTip") return tooltip(state.icon.tooltip);
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // Menu is the one item property left, and it leads the tray host to the second object.
  return g_variant_new_object_path(kMenuPath);
}

}  // namespace

// Touched on the bus thread only, but for `state`, which has its lock.
struct BusTray::Watch {
  GDBusConnection* bus = nullptr;
  std::shared_ptr<State> state;
  std::string item;   // the icon's name on the bus
  std::string owner;  // the watcher's unique name now; empty: none runs
  int tries = 0;      // offers to that owner so far
  GSource* retry = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint id = 0;
};

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher takes its name a moment before it answers; it is asked again until it does, for ten seconds at most.
constexpr int kMostOffers = 100;
constexpr guint kOfferAgainMs = 100;

// Declared ahead because offer and offered lead to each other: a failed offer sets a timer, and
// the timer offers again.
void offer(BusTray::Watch& w);

void offered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancelled: the watcher changed, or the tray is gone with `data`.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  // Past the cancelled case the watch still exists and w.owner is still the name this offer went
  // to, since follow cancels the old offer before it changes the owner.
  auto& w = *static_cast<BusTray::Watch*>(data);
  if (reply != nullptr) {
    g_variant_unref(reply);
    std::lock_guard lock(w.state->mutex);
    w.state->held_by = w.owner;
    return;
  }
  g_error_free(error);
  // The hundredth failure ends the offers to this owner; held_by then stays empty until a watcher
  // appears anew.
  if (++w.tries >= kMostOffers) return;
  w.retry = g_timeout_source_new(kOfferAgainMs);
  g_source_set_callback(
      w.retry,
      [](gpointer data) -> gboolean {
        auto& w = *static_cast<BusTray::Watch*>(data);
        // Clears w.retry as the timer fires, so that follow does not later destroy a source that
        // has already ended. The context keeps its own reference while the callback runs.
        g_source_unref(std::exchange(w.retry, nullptr));
        offer(w);
        return G_SOURCE_REMOVE;
      },
      &w, nullptr);
  g_source_attach(w.retry, g_main_context_get_thread_default());
}

void offer(BusTray::Watch& w) {
  // Addresses the watcher by its unique name, so a successor that has taken over the well-known
  // name cannot answer for it. The call does not block the bus thread.
  g_dbus_connection_call(w.bus, w.owner.c_str(), kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", w.item.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, w.cancel,
                         offered, &w);
}

// Another watcher, or none: what was under way for the last one stops.
void follow(BusTray::Watch& w, const std::string& owner) {
  // Cancelling comes first, so an answer still on its way for the old owner ends as cancelled and
  // cannot mark the new one as holder. A cancelled object stays cancelled, hence a new one for the
  // offers to come.
  g_cancellable_cancel(w.cancel);
  g_object_unref(w.cancel);
  w.cancel = g_cancellable_new();
  if (w.retry != nullptr) {
    g_source_destroy(w.retry);
    g_source_unref(std::exchange(w.retry, nullptr));
  }
  w.tries = 0;
  w.owner = owner;
  std::lock_guard lock(w.state->mutex);
  // Kept when the owner is the one that took the icon during the build; an empty owner clears it.
  if (w.state->held_by != owner) w.state->held_by.clear();
}

void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto& w = *static_cast<BusTray::Watch*>(data);
  follow(w, owner);
  std::unique_lock lock(w.state->mutex);
  if (w.state->held_by == owner) return;  // it took the icon as it was built
  lock.unlock();
  offer(w);
}

void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) { follow(*static_cast<BusTray::Watch*>(data), ""); }

}  // namespace

BusTray::BusTray(std::string address) : address_(std::move(address)) {}

BusTray::~BusTray() {
  if (!bus_ || bus_->get() == nullptr) return;
  if (watch_) {
    bus_->run_on_bus([&] {
      // The name watch goes first, so that no new owner can start an offer after follow has
      // stopped the old one. It all runs on the bus thread, where a callback cannot be halfway
      // through the watch.
      if (watch_->id != 0) g_bus_unwatch_name(watch_->id);
      follow(*watch_, "");
      // Releases the new cancellable that follow has just made.
      g_cancellable_cancel(watch_->cancel);
      g_object_unref(std::exchange(watch_->cancel, nullptr));
    });
  }
  for (unsigned id : objects_)
    if (id != 0) g_dbus_connection_unregister_object(bus_->get(), id);
}

std::expected<void, base::Refusal> BusTray::build(TrayIconSpec icon) {
  if (built_) return std::unexpected(base::Refusal("the tray icon is built already"));
  bus_ = std::make_unique<BusConnection>(address_);
  if (!bus_->connected()) return std::unexpected(base::Refusal("the session bus does not answer"));
  {
    std::lock_guard lock(state_->mutex);
    state_->icon = std::move(icon);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kObjects, nullptr);
  if (node == nullptr) return std::unexpected(base::Refusal("the tray's interfaces do not read"));
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // Registered on the bus thread, so that on_call and on_get run there.
  bus_->run_on_bus([&] {
    objects_[0] = g_dbus_connection_register_object(bus_->get(), kItemPath, node->interfaces[0], &vtable,
                                                    state_.get(), nullptr, nullptr);
    objects_[1] = g_dbus_connection_register_object(bus_->get(), kMenuPath, node->interfaces[1], &vtable,
                                                    state_.get(), nullptr, nullptr);
  });
  g_dbus_node_info_unref(node);
  if (objects_[0] == 0 || objects_[1] == 0) return std::unexpected(base::Refusal("the tray icon could not be offered"));
  // Process 4242 asks for org.kde.StatusNotifierItem-4242-1.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  if (GVariant* reply = bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", g_variant_new("(su)", name.c_str(), 4u), "(u)"))
    g_variant_unref(reply);
  // The watcher that runs now takes the icon before the build returns; one that starts later, or again, takes it
  // from the watch.
  if (GVariant* owner = bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", g_variant_new("(s)", kWatcher), "(s)")) {
    // Points into the owner reply, which is therefore released only after the last use of the
    // name.
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    if (GVariant* taken = bus_->call(unique, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                     g_variant_new("(s)", name.c_str()), nullptr)) {
      g_variant_unref(taken);
      std::lock_guard lock(state_->mutex);
      // The watch reports this same unique name when it starts, and on_watcher then sees that no
      // second offer is needed. If the watcher refused, held_by stays empty and the watch offers
      // again.
      state_->held_by = unique;
    }
    g_variant_unref(owner);
  }
  watch_ = std::make_unique<Watch>();
  watch_->bus = bus_->get();
  watch_->state = state_;
  watch_->item = name;
  // The watch is filled in before this point, and no callback can run until the job has returned,
  // as both use the bus thread.
  bus_->run_on_bus([&] {
    watch_->id = g_bus_watch_name_on_connection(bus_->get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                                on_no_watcher, watch_.get(), nullptr);
  });
  // Set last, so the setters refuse until everything is in place. A build succeeds without a
  // watcher too; held() tells whether one took the icon.
  built_ = true;
  return {};
}

bool BusTray::has_icon(std::string_view id) const {
  // built_ is tested first because there is no connection to ask before a build. A closed bus also
  // answers false, which makes the setters refuse.
  if (!built_ || !bus_->connected()) return false;
  std::lock_guard lock(state_->mutex);
  return state_->icon.id == id;
}

bool BusTray::held(std::string_view id) const {
  // has_icon takes the state's lock itself, so it must be called before the lock below.
  if (!has_icon(id)) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->held_by.empty();
}

void BusTray::emit(const char* path, const char* interface, const char* signal, void* args) const {
  // No destination is named, so the signal goes to whoever listens. A floating args is taken over
  // by the call.
  g_dbus_connection_emit_signal(bus_->get(), nullptr, path, interface, signal, static_cast<GVariant*>(args), nullptr);
}

std::expected<void, base::Refusal> BusTray::set_picture(std::string_view id, const TrayPicture& picture) {
  if (!has_icon(id)) return std::unexpected(base::Refusal("no such tray icon"));
  {
    std::lock_guard lock(state_->mutex);
    state_->icon.picture = picture;
  }
  // The signal carries no picture: the host asks for IconPixmap again, so the new one must be
  // stored before this.
  emit(kItemPath, kItemInterface, "NewIcon", nullptr);
  return {};
}

std::expected<void, base::Refusal> BusTray::set_tooltip(std::string_view id, const std::string& text) {
  if (!has_icon(id)) return std::unexpected(base::Refusal("no such tray icon"));
  {
    std::lock_guard lock(state_->mutex);
    state_->icon.tooltip = text;
  }
  emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  return {};
}

std::expected<void, base::Refusal> BusTray::set_menu(std::string_view id, const TrayMenu& menu) {
  if (!has_icon(id)) return std::unexpected(base::Refusal("no such tray icon"));
  unsigned revision = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->icon.menu = menu;
    // Raised under the same lock as the menu changes, so GetLayout cannot pair a new menu with an
    // old revision. The 0 sent with it names the menu itself, as its items may all have new
    // numbers.
    revision = ++state_->revision;
  }
  emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
  return {};
}

}  // namespace dovrik::shell::host
