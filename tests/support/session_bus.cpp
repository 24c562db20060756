/*
 * Starts a dbus-daemon whose first output line is its address, and serves two FileManager1 methods
 * on a bus from a thread with a GLib main context of its own. Calls arrive in on_call on that
 * thread, which notes the URIs in the shared State under its mutex; the test's thread copies the
 * lists out under the same lock. The constructor waits until set-up has succeeded or failed, and
 * the destructor quits the loop and joins the thread.
 */
#include "support/session_bus.h"

#include <csignal>
#include <future>

#include <gio/gio.h>

namespace dovrik::testing {

// --nofork keeps the daemon at the process id that ReportingDaemon later signals. daemon_ is
// declared before address_, so its first line has been read when address_ is copied from it.
SessionBus::SessionBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}), address_(daemon_.first_line()) {}

SessionBus::~SessionBus() = default;

// The mutex guards the two lists. `context` and `loop` are set by the serving thread before it
// reports ready, so the destructor can read them without the lock.
struct FakeFileManager::State {
  std::mutex mutex;
  std::vector<std::string> shown;
  std::vector<std::string> folders;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

namespace {

// GDBus checks incoming calls against this description and refuses other methods or argument types
// itself. The argument types must therefore stay in step with the format string in on_call.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeFileManager::State*>(data);
  bool items = g_strcmp0(method, "ShowItems") == 0;
  if (items || g_strcmp0(method, "ShowFolders") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" hands over an iterator that has to be freed, while "&s" only borrows text from
    // `parameters`; the lists therefore store copies of the URIs.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(state->mutex);
      auto& noted = items ? state->shown : state->folders;
      while (g_variant_iter_next(uris, "&s", &uri)) noted.emplace_back(uri);
    }
    g_variant_iter_free(uris);
  }
  // Null stands for an empty tuple, as neither method has an out argument. The reply goes out
  // after the URIs are noted, so a caller that has its answer finds them in the list.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

FakeFileManager::FakeFileManager(const std::string& address) : state_(std::make_shared<State>()) {
  if (address.empty()) return;
  std::promise<bool> ready;
  auto started = ready.get_future();
  // The promise is moved into the lambda, which has to be mutable because set_value changes it.
  thread_ = std::thread([state = state_, address, ready = std::move(ready)]() mutable {
    state->context = g_main_context_new();
    // GDBus runs an object's handlers in the context that was the thread's default when the object
    // was registered. Without this push, the calls would wait for a context that this thread's
    // loop does not run.
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // The message bus flag makes GDBus send the Hello call that a bus demands before it accepts
    // others.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    bool ok = bus != nullptr && node != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                             state.get(), nullptr, nullptr) != 0;
    }
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard lock(state->mutex);
      state->loop = g_main_loop_new(state->context, FALSE);
    }
    // Comes after the loop is stored: once the constructor is released, the destructor may run at
    // any moment and needs both the loop and its context.
    ready.set_value(ok);
    // Runs even when it could not serve, so that the end always finds a loop to quit.
    g_main_loop_run(state->loop);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(state->context);
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
  });
  serving_ = started.get();
}

FakeFileManager::~FakeFileManager() {
  // With an empty address no thread was started, and there is no loop to quit.
  if (!thread_.joinable()) return;
  // Quits from inside the loop's own context, so a quit before the loop runs is not lost.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop, nullptr);
  // The context takes its own reference here, so the one from g_idle_source_new can be dropped
  // right after.
  g_source_attach(idle, state_->context);
  g_source_unref(idle);
  thread_.join();
}

std::vector<std::string> FakeFileManager::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shown;
}

std::vector<std::string> FakeFileManager::folders() const {
  std::lock_guard lock(state_->mutex);
  return state_->folders;
}

}  // namespace dovrik::testing
