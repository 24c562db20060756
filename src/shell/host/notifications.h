#pragma once
// Notifications on this machine: the desktop's notification service on the session bus, through the desktop
// bus module loaded at the first notification. With no bus, none is shown and the service is unavailable.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "shell/notifications.h"

namespace dovrik::shell::host {

class HostNotifications final : public Notifications {
 public:
  // The session bus at `address`; none: the one of this login session.
  explicit HostNotifications(std::optional<std::string> address = std::nullopt);
  ~HostNotifications() override;

  void on_click(NotificationClick click) override;
  std::expected<void, base::Refusal> show(const Notification& notification) override;
  void withdraw(const std::string& tag) override;
  NotificationsAllowed allowed() override;

 private:
  // The service on the bus; none when there is no bus or the module cannot be loaded.
  Notifications* service();

  std::optional<std::string> address_;
  std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<Notifications> service_;
  NotificationClick click_;
};

}  // namespace dovrik::shell::host
