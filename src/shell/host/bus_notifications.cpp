/*
 * Shows desktop notifications through the notification service on the session bus and hands a
 * click on one back to the program. The connection is made by the first call that needs it, and
 * again once it is found closed. The program's calls run one at a time under mutex_; the signal
 * callbacks run on the bus thread and take the shared state's lock alone. That state maps the
 * service's ids to what was shown.
 */
#include "shell/host/bus_notifications.h"

#include <utility>

#include "base/refusal.h"
#include "shell/host/bus_connection.h"

namespace dovrik::shell::host {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Serves both signals and the reply to Notify, which all start with the id.
std::uint32_t id_of(GVariant* parameters) {
  guint32 id = 0;
  g_variant_get_child(parameters, 0, "u", &id);
  return id;
}

// Copies the handler and the entry under the lock and calls the handler after releasing it, so a
// handler that comes back to show or withdraw does not meet a lock its own thread holds.
void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto* state = static_cast<BusNotifications::State*>(data);
  const gchar* action = nullptr;
  g_variant_get_child(parameters, 1, "&s", &action);
  if (g_strcmp0(action, "default") != 0) return;
  NotificationClick click;
  BusNotifications::Shown shown;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->shown.find(id_of(parameters));
    if (it == state->shown.end() || !state->click) return;
    click = state->click;
    shown = it->second;
  }
  click(shown.tag, shown.open);
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto* state = static_cast<BusNotifications::State*>(data);
  std::lock_guard lock(state->mutex);
  state->shown.erase(id_of(parameters));
}

}  // namespace

BusNotifications::BusNotifications(std::string address) : address_(std::move(address)) {}

BusNotifications::~BusNotifications() {
  std::lock_guard lock(mutex_);
  // Asks get() and not connected(), as the subscriptions must also go when the bus has closed:
  // they hold a bare pointer to the state.
  if (!bus_ || bus_->get() == nullptr) return;
  for (unsigned id : signals_)
    if (id != 0) g_dbus_connection_signal_unsubscribe(bus_->get(), id);
}

bool BusNotifications::connect() {
  if (bus_ && bus_->connected()) return true;
  // A closed connection still has its subscriptions. They are dropped and their ids zeroed while
  // that connection exists, so no old id is later used on the new one.
  if (bus_ && bus_->get() != nullptr)
    for (unsigned& id : signals_)
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus_->get(), std::exchange(id, 0));
  bus_ = std::make_unique<BusConnection>(address_);
  if (!bus_->connected()) return false;
  bus_->run_on_bus([this] {
    signals_[0] = g_dbus_connection_signal_subscribe(bus_->get(), nullptr, kName, "ActionInvoked", kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_action, state_.get(), nullptr);
    signals_[1] = g_dbus_connection_signal_subscribe(bus_->get(), nullptr, kName, "NotificationClosed", kPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, state_.get(),
                                                     nullptr);
  });
  return true;
}

bool BusNotifications::takes_body_markup() {
  GVariant* reply = bus_->call(kName, kPath, kName, "GetCapabilities", nullptr, "(as)");
  if (reply == nullptr) return false;
  const gchar** capabilities = nullptr;
  // The array is new but its strings belong to the reply, so g_free takes the array alone and the
  // reply must outlive the search.
  g_variant_get(reply, "(^a&s)", &capabilities);
  bool markup = capabilities != nullptr && g_strv_contains(capabilities, "body-markup");
  g_free(capabilities);
  g_variant_unref(reply);
  return markup;
}

void BusNotifications::on_click(NotificationClick click) {
  std::lock_guard lock(state_->mutex);
  state_->click = std::move(click);
}

std::expected<void, base::Refusal> BusNotifications::show(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (!connect()) return std::unexpected(base::Refusal("the session bus does not answer"));
  // Zero asks for a new notification; the id of an entry with the same tag makes the service
  // replace that one.
  std::uint32_t replaces = 0;
  {
    std::lock_guard shown(state_->mutex);
    for (const auto& [id, s] : state_->shown)
      if (s.tag == notification.tag) replaces = id;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open dovrik");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.dovrik.desktop"));
  if (notification.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // The title is always plain text; the body is markup where the service reads it so.
  gchar* body = takes_body_markup() ? g_markup_escape_text(notification.body.c_str(), -1)
                                    : g_strdup(notification.body.c_str());
  GVariant* args = g_variant_new("(susssasa{sv}i)", "dovrik", replaces, "", notification.title.c_str(), body,
                                 &actions, &hints, -1);
  g_free(body);
  GVariant* reply = bus_->call(kName, kPath, kName, "Notify", args, "(u)");
  if (reply == nullptr) return std::unexpected(base::Refusal("the notification service does not answer"));
  std::uint32_t id = id_of(reply);
  g_variant_unref(reply);
  // The state's lock is not held during the call, so the bus thread can go on with signals. The
  // old id is erased first, as the service may give the same id back.
  std::lock_guard shown(state_->mutex);
  if (replaces != 0) state_->shown.erase(replaces);
  state_->shown[id] = Shown{notification.tag, notification.open};
  return {};
}

void BusNotifications::withdraw(const std::string& tag) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = 0;
  {
    std::lock_guard shown(state_->mutex);
    for (auto it = state_->shown.begin(); it != state_->shown.end(); ++it) {
      if (it->second.tag != tag) continue;
      // The entry goes even if the service then fails to answer; a tag without an entry leaves the
      // id zero and makes no call.
      id = it->first;
      state_->shown.erase(it);
      break;
    }
  }
  if (id == 0 || !bus_) return;
  if (GVariant* reply = bus_->call(kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr))
    g_variant_unref(reply);
}

NotificationsAllowed BusNotifications::allowed() {
  std::lock_guard lock(mutex_);
  if (!connect()) return NotificationsAllowed::unavailable;
  GVariant* reply = bus_->call(kName, kPath, kName, "GetServerInformation", nullptr, "(ssss)");
  if (reply == nullptr) return NotificationsAllowed::unavailable;
  g_variant_unref(reply);
  return NotificationsAllowed::yes;
}

}  // namespace dovrik::shell::host
