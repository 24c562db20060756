// The module's entries; it is linked with the desktop's bus services and GIO, apart from the program.
#include "shell/host/bus_notifications.h"
#include "shell/host/bus_tray.h"

extern "C" __attribute__((visibility("default"))) dovrik::shell::Notifications* dovrik_bus_notifications(
    const std::string& address) {
  return new dovrik::shell::host::BusNotifications(address);
}

extern "C" __attribute__((visibility("default"))) dovrik::shell::Tray* dovrik_bus_tray(const std::string& address) {
  return new dovrik::shell::host::BusTray(address);
}
