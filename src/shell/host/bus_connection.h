#pragma once
// A connection to a session bus with a thread of its own that runs the bus's callbacks (signals, calls on the
// objects the program offers there). Part of the desktop bus module, which links GIO.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace dovrik::shell::host {

class BusConnection {
 public:
  // Not connected() when the bus at `address` does not answer.
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool connected() const { return bus_ != nullptr && !g_dbus_connection_is_closed(bus_); }
  GDBusConnection* get() const { return bus_; }
  // Where callbacks subscribed or registered while it is the thread's default run: on the bus thread.
  GMainContext* context() const { return context_; }

  // A method call that waits at most five seconds; none when it failed.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) const;

 private:
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  std::atomic<bool> ending_ = false;
  std::thread thread_;
};

// Makes `context` the calling thread's default while it lives, so that subscriptions made then run there.
class OnBusThread {
 public:
  explicit OnBusThread(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~OnBusThread() { g_main_context_pop_thread_default(context_); }
  OnBusThread(const OnBusThread&) = delete;
  OnBusThread& operator=(const OnBusThread&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace dovrik::shell::host
