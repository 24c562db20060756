#include "shell/host/notifications.h"

namespace dovrik::shell::host {

void NoNotifications::on_click(NotificationClick) {}

}  // namespace dovrik::shell::host
