#pragma once
// The program's icon: the program file carries no icon resources here, so the windows and the desktop entries
// show the program's own mark (draw_program_icon).
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/program_icon.h"

namespace dovrik::platform::host {

// The name the desktop entries and the icon theme know it by.
inline constexpr std::string_view kProgramIconName = "com.dovrik.desktop";

// The icon as a PNG file of `size` by `size` pixels.
std::string program_icon_png(int size);

class HostProgramIcon : public ProgramIcon {
 public:
  IconSize system_icon_size() const override { return {32, 32}; }
  std::expected<RgbaImage, base::Refusal> load(int group, int width, int height) const override;
};

}  // namespace dovrik::platform::host
