#pragma once
// The program file's own icon, which windows without an icon of their own show.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, row by row
  std::uint32_t width = 0, height = 0;
};

struct IconSize {
  int width = 0, height = 0;  // 0 or less when the system gives none
};

// The program's own mark, drawn at any size: a dark rounded square holding a light "d". The tray shows it, and
// where the program file carries no icon of its own, the windows and the desktop entries show it too.
RgbaImage draw_program_icon(std::uint32_t width, std::uint32_t height);

class ProgramIcon {
 public:
  virtual ~ProgramIcon() = default;
  // The system's size for large icons.
  virtual IconSize system_icon_size() const = 0;
  // The icon group `group` of the program file drawn at that size.
  virtual std::expected<RgbaImage, base::Refusal> load(int group, int width, int height) const = 0;
};

}  // namespace dovrik::platform
