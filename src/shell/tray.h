#pragma once
// The program's icon in the desktop's tray.
#include <cstdint>
#include <string>
#include <vector>

namespace dovrik::shell {

// What the page last reported: how much needs the member, how much runs, and its lines.
struct Attention {
  std::uint32_t needs = 0;
  std::uint32_t running = 0;
  std::vector<std::string> lines;
  bool operator==(const Attention&) const = default;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon in place; false where this desktop has no tray.
  virtual bool show_icon() = 0;
  virtual void show_attention(const Attention& attention) = 0;
};

}  // namespace dovrik::shell
