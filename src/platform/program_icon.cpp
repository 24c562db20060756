#include "platform/program_icon.h"

#include <algorithm>
#include <cmath>

namespace dovrik::platform {
namespace {

constexpr int kSamples = 4;  // per side of a pixel, for smooth edges

// Coverage of the icon's shapes at a point of the unit square: the rounded square, and the letter on it.
struct Shapes {
  bool square;
  bool letter;
};

Shapes shapes_at(double x, double y) {
  const double r = 0.22;  // the square's corner radius
  double cx = std::clamp(x, r, 1 - r), cy = std::clamp(y, r, 1 - r);
  bool square = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  // The letter: a ring, and a stem at its right that rises above it.
  double dx = x - 0.45, dy = y - 0.60;
  double d = std::sqrt(dx * dx + dy * dy);
  bool ring = d <= 0.20 && d >= 0.11;
  bool stem = x >= 0.60 && x <= 0.69 && y >= 0.20 && y <= 0.80;
  return {square, square && (ring || stem)};
}

}  // namespace

RgbaImage draw_program_icon(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      int square = 0, letter = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          Shapes s = shapes_at((x + (sx + 0.5) / kSamples) / width, (y + (sy + 0.5) / kSamples) / height);
          square += s.square;
          letter += s.letter;
        }
      const int all = kSamples * kSamples;
      // Straight (not premultiplied) colour: the letter's share of the covered part.
      double light = square == 0 ? 0 : double(letter) / square;
      auto* p = &image.rgba[(std::size_t(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(0x15 + light * (0xf2 - 0x15)));
      p[1] = static_cast<std::uint8_t>(std::lround(0x14 + light * (0xef - 0x14)));
      p[2] = static_cast<std::uint8_t>(std::lround(0x13 + light * (0xe9 - 0x13)));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / all));
    }
  return image;
}

}  // namespace dovrik::platform
