#include "shell/host/bus_connection.h"

#include <future>

namespace dovrik::shell::host {
namespace {

constexpr int kCallTimeoutMs = 5000;

}  // namespace

BusConnection::BusConnection(const std::string& address) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (bus_ == nullptr) return;
  // The program's process must not end when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  context_ = g_main_context_new();
  // The loop holds what it uses, so that it can end on its own after the connection is gone.
  thread_ = std::thread([context = g_main_context_ref(context_), ending = ending_] {
    g_main_context_push_thread_default(context);
    while (!ending->load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
}

BusConnection::~BusConnection() {
  if (bus_ == nullptr) return;
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  ending_->store(true);
  g_main_context_wakeup(context_);
  // A callback that let go of the program's last handle ends it here, on the bus thread, which cannot wait for
  // itself: the loop ends when that callback returns.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else if (thread_.joinable()) thread_.join();
  g_object_unref(bus_);
  g_main_context_unref(context_);
}

void BusConnection::run_on_bus(const std::function<void()>& job) const {
  if (g_main_context_is_owner(context_)) return job();
  struct Run {
    const std::function<void()>* job;
    std::promise<void> done;
  } run{&job, {}};
  auto done = run.done.get_future();
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        (*r->job)();
        r->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &run, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  done.wait();
}

GVariant* BusConnection::call(const char* name, const char* path, const char* interface, const char* method,
                              GVariant* args, const char* reply_type) const {
  if (!connected()) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, name, path, interface, method, args,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return reply;
}

}  // namespace dovrik::shell::host
