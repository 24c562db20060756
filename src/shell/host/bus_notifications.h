#pragma once
// Notifications through the desktop's notification service (org.freedesktop.Notifications) on the session bus,
// in the desktop bus module: the program loads GIO at its first notification, not at every start.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/refusal.h"
#include "shell/notifications.h"

namespace dovrik::shell::host {

class BusConnection;

class BusNotifications final : public Notifications {
 public:
  explicit BusNotifications(std::string address);
  ~BusNotifications() override;

  void on_click(NotificationClick click) override;
  std::expected<void, base::Refusal> show(const Notification& notification) override;
  void withdraw(const std::string& tag) override;
  NotificationsAllowed allowed() override;

  struct Shown {
    std::string tag;
    std::map<std::string, std::string> open;
  };
  struct State {
    std::mutex mutex;
    NotificationClick click;
    std::map<std::uint32_t, Shown> shown;  // by the service's id
  };

 private:
  // Connects when not connected; false when the bus does not answer. Under mutex_.
  bool connect();
  // The service reads the body as markup, as it says this time; a service may be replaced while the program runs.
  // Under mutex_, connected.
  bool takes_body_markup();

  std::string address_;
  std::mutex mutex_;
  // Before the bus, so that the bus thread has ended before the state its callbacks read goes.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<BusConnection> bus_;
  unsigned signals_[2] = {0, 0};
};

inline constexpr const char* kDesktopBusModuleFile = "dovrik-desktop-bus.so";
inline constexpr const char* kNotificationsEntry = "dovrik_bus_notifications";
// A new BusNotifications for the bus at the address; the caller owns it.
using NotificationsEntry = Notifications* (*)(const std::string& address);

}  // namespace dovrik::shell::host
