#pragma once
// A connection to a session bus with a thread of its own that runs the bus's callbacks (signals, calls on the
// objects the program offers there). Part of the desktop bus module, which links GIO.
#include <atomic>
#include <functional>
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

  // Runs `job` on the bus thread and waits for it, so that what it subscribes or registers runs there. The
  // bus thread holds its context while it waits for messages, so no other thread can make it its default.
  void run_on_bus(const std::function<void()>& job) const;

  // A method call that waits at most five seconds; none when it failed.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) const;

 private:
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace dovrik::shell::host
