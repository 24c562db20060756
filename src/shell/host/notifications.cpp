/*
 * Forwards notification calls to a service object that is made on first need from the desktop bus
 * module. Showing, withdrawing and asking for permission each trigger that one attempt;
 * registering a click handler does not.
 */
#include "shell/host/notifications.h"

#include "base/refusal.h"
#include "platform/host/file_browser.h"
#include "platform/host/modules.h"
#include "shell/host/bus_notifications.h"

namespace dovrik::shell::host {

HostNotifications::HostNotifications(std::optional<std::string> address) : address_(std::move(address)) {}

HostNotifications::~HostNotifications() = default;

Notifications* HostNotifications::service() {
  std::lock_guard lock(mutex_);
  if (tried_) return service_.get();
  // Set before the attempt, so a missing bus or module is remembered and later calls get null
  // without trying again.
  tried_ = true;
  auto address = address_ ? address_ : platform::host::session_bus_address();
  if (!address) return nullptr;
  static const platform::host::ModuleOnFirstUse<NotificationsEntry> module(
      kDesktopBusModuleFile, kNotificationsEntry, "the desktop bus module", "no notification is shown");
  const auto& entry = module.get();
  if (!entry) return nullptr;
  service_.reset((*entry)(*address));
  // Hands over a handler registered before the service existed.
  if (click_) service_->on_click(click_);
  return service_.get();
}

void HostNotifications::on_click(NotificationClick click) {
  std::lock_guard lock(mutex_);
  // Kept under the same lock that guards creation, so a handler reaches the service whichever
  // comes first.
  click_ = click;
  if (service_) service_->on_click(std::move(click));
}

std::expected<void, base::Refusal> HostNotifications::show(const Notification& notification) {
  // The pointer is used after the lock is released; this holds because the service, once made, is
  // not replaced while this object lives.
  auto* s = service();
  if (s == nullptr) return std::unexpected(base::Refusal("no notification service on this computer"));
  return s->show(notification);
}

void HostNotifications::withdraw(const std::string& tag) {
  if (auto* s = service()) s->withdraw(tag);
}

NotificationsAllowed HostNotifications::allowed() {
  auto* s = service();
  return s != nullptr ? s->allowed() : NotificationsAllowed::unavailable;
}

}  // namespace dovrik::shell::host
