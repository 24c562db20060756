#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu over com.canonical.dbusmenu, in the
// desktop bus module. The icon stays on the bus and is offered to the watcher of the desktop's tray
// (org.kde.StatusNotifierWatcher) each time one starts: at login the tray may come after the program, and it may
// restart.
#include <memory>
#include <mutex>
#include <string>

#include "base/refusal.h"
#include "shell/tray.h"

namespace dovrik::shell::host {

class BusConnection;

class BusTray final : public Tray {
 public:
  explicit BusTray(std::string address);
  ~BusTray() override;

  std::expected<void, base::Refusal> build(TrayIconSpec icon) override;
  bool has_icon(std::string_view id) const override;
  bool held(std::string_view id) const override;
  std::expected<void, base::Refusal> set_picture(std::string_view id, const TrayPicture& picture) override;
  std::expected<void, base::Refusal> set_tooltip(std::string_view id, const std::string& text) override;
  std::expected<void, base::Refusal> set_menu(std::string_view id, const TrayMenu& menu) override;

  // What the bus's callbacks read and the setters change.
  struct State {
    mutable std::mutex mutex;
    TrayIconSpec icon;
    unsigned revision = 1;
    std::string held_by;  // the unique name of the watcher that took the icon; empty: none has
  };

  // The tray's watcher as the bus thread follows it.
  struct Watch;

 private:
  void emit(const char* path, const char* interface, const char* signal, void* args) const;

  std::string address_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<BusConnection> bus_;
  unsigned objects_[2] = {0, 0};
  std::unique_ptr<Watch> watch_;
  bool built_ = false;
};

inline constexpr const char* kTrayEntry = "dovrik_bus_tray";
// A new BusTray for the bus at the address; the caller owns it.
using TrayEntry = Tray* (*)(const std::string& address);

}  // namespace dovrik::shell::host
