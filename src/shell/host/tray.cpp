/*
 * Stands in front of the tray object that the desktop bus module makes. Building creates that
 * object and keeps it only on success; the other calls fetch it under the lock and forward to it.
 * Until then the queries answer false and the setters refuse.
 */
#include "shell/host/tray.h"

#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/file_browser.h"
#include "platform/host/modules.h"
#include "shell/host/bus_notifications.h"
#include "shell/host/bus_tray.h"

namespace dovrik::shell::host {
namespace {

constexpr const char* kNoIcon = "no tray icon";

}  // namespace

HostTray::HostTray(std::optional<std::string> address) : address_(std::move(address)) {}

HostTray::~HostTray() = default;

std::expected<void, base::Refusal> HostTray::build(TrayIconSpec icon) {
  // Held for the whole build, so two threads cannot both make an icon; calls from other threads
  // wait until it is done.
  std::lock_guard lock(mutex_);
  if (tray_) return std::unexpected(base::Refusal("the tray icon is built already"));
  auto address = address_ ? address_ : platform::host::session_bus_address();
  if (!address) return std::unexpected(base::Refusal("no session bus"));
  static const platform::host::ModuleOnFirstUse<TrayEntry> module(kDesktopBusModuleFile, kTrayEntry,
                                                                  "the desktop bus module", "");
  const auto& entry = module.get();
  DOVRIK_TRY_DO(entry);
  // Owned from the start, so a failed build below destroys it.
  std::unique_ptr<Tray> tray((*entry)(*address));
  if (auto done = tray->build(std::move(icon)); !done) return done;
  // Stored last: after a failure the member is still empty and building may be tried again.
  tray_ = std::move(tray);
  return {};
}

// The pointer stays usable after the lock is released, since a built tray is not replaced before
// this object is destroyed.
Tray* HostTray::built() const {
  std::lock_guard lock(mutex_);
  return tray_.get();
}

bool HostTray::has_icon(std::string_view id) const {
  auto* tray = built();
  return tray != nullptr && tray->has_icon(id);
}

bool HostTray::held(std::string_view id) const {
  auto* tray = built();
  return tray != nullptr && tray->held(id);
}

std::expected<void, base::Refusal> HostTray::set_picture(std::string_view id, const TrayPicture& picture) {
  auto* tray = built();
  return tray != nullptr ? tray->set_picture(id, picture) : std::unexpected(base::Refusal(kNoIcon));
}

std::expected<void, base::Refusal> HostTray::set_tooltip(std::string_view id, const std::string& text) {
  auto* tray = built();
  return tray != nullptr ? tray->set_tooltip(id, text) : std::unexpected(base::Refusal(kNoIcon));
}

std::expected<void, base::Refusal> HostTray::set_menu(std::string_view id, const TrayMenu& menu) {
  auto* tray = built();
  return tray != nullptr ? tray->set_menu(id, menu) : std::unexpected(base::Refusal(kNoIcon));
}

}  // namespace dovrik::shell::host
