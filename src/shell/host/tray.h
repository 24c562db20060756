#pragma once
// The tray on this machine: a StatusNotifierItem on the session bus, through the desktop bus module loaded when
// the icon is built. With no bus or no module, building the icon says so; the tray's watcher may come later.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "shell/tray.h"

namespace dovrik::shell::host {

class HostTray final : public Tray {
 public:
  // The session bus at `address`; none: the one of this login session.
  explicit HostTray(std::optional<std::string> address = std::nullopt);
  ~HostTray() override;

  std::expected<void, base::Refusal> build(TrayIconSpec icon) override;
  bool has_icon(std::string_view id) const override;
  bool held(std::string_view id) const override;
  std::expected<void, base::Refusal> set_picture(std::string_view id, const TrayPicture& picture) override;
  std::expected<void, base::Refusal> set_tooltip(std::string_view id, const std::string& text) override;
  std::expected<void, base::Refusal> set_menu(std::string_view id, const TrayMenu& menu) override;

 private:
  Tray* built() const;

  std::optional<std::string> address_;
  mutable std::mutex mutex_;
  std::unique_ptr<Tray> tray_;  // set once the icon is built
};

}  // namespace dovrik::shell::host
