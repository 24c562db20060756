#pragma once
// Start at login on this desktop: an XDG autostart entry of the program's own.
#include <filesystem>
#include <string_view>

#include "base/refusal.h"
#include "shell/login_item.h"

namespace dovrik::shell::host {

inline constexpr std::string_view kLoginEntryName = "com.dovrik.desktop.desktop";

class XdgLoginItem final : public LoginItem {
 public:
  // `autostart`: $XDG_CONFIG_HOME/autostart; `program`: the program file a login starts.
  XdgLoginItem(std::filesystem::path autostart, std::filesystem::path program)
      : autostart_(std::move(autostart)), program_(std::move(program)) {}

  std::expected<bool, base::Refusal> enabled() const override;
  std::expected<void, base::Refusal> enable(const std::vector<std::string>& args) override;
  std::expected<void, base::Refusal> disable() override;

 private:
  std::filesystem::path autostart_;
  std::filesystem::path program_;
};

}  // namespace dovrik::shell::host
