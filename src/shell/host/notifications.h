#pragma once
// No notifications on this machine yet: none is shown, so none is ever clicked.
#include "shell/notifications.h"

namespace dovrik::shell::host {

class NoNotifications final : public Notifications {
 public:
  void on_click(NotificationClick click) override;
};

}  // namespace dovrik::shell::host
