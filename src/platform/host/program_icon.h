#pragma once
// The program's icon, drawn at any size: a dark rounded square holding a light "d". The program file carries no
// icon resources here, so the window, the tray's entries and the desktop entries all show this one.
#include <string>
#include <string_view>

#include "platform/program_icon.h"

namespace dovrik::platform::host {

// The name the desktop entries and the icon theme know it by.
inline constexpr std::string_view kProgramIconName = "com.dovrik.desktop";

RgbaImage draw_program_icon(std::uint32_t width, std::uint32_t height);
// The icon as a PNG file of `size` by `size` pixels.
std::string program_icon_png(int size);

class HostProgramIcon : public ProgramIcon {
 public:
  IconSize system_icon_size() const override { return {32, 32}; }
  std::expected<RgbaImage, std::string> load(int group, int width, int height) const override;
};

}  // namespace dovrik::platform::host
