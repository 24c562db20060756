#pragma once
// The pill of the working frame, drawn with cairo in a module of its own: the program loads cairo at the
// first frame it draws, not at every start.
#include <cstdint>
#include <string>
#include <vector>

namespace dovrik::platform::host {

struct PillButton {
  int left = 0, top = 0, right = 0, bottom = 0;  // in the pill's pixels; right and bottom exclusive
  bool stop = false;                             // Stop, else Continue
};

// Premultiplied ARGB pixels, 0xAARRGGBB, top row first.
struct FramePicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<PillButton> buttons;
};

// The pill at `scale` (the display's dots per inch over 96): the text, then Continue (when paused) and Stop.
bool draw_pill(const std::string& text, bool paused, double scale, FramePicture& out);

// The line's picture for a window of width × height: a band along the edge with a soft glow inward.
FramePicture draw_line(int width, int height, double scale);

inline constexpr const char* kFrameModuleEntry = "dovrik_draw_pill";
inline constexpr const char* kFrameModuleFile = "dovrik-frame.so";
using FrameModuleEntry = bool (*)(const std::string& text, bool paused, double scale, FramePicture& out);

}  // namespace dovrik::platform::host
