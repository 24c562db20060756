#include "platform/host/program_icon.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace dovrik::platform::host {
namespace {

constexpr int kProgramIconGroup = 32512;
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

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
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

std::string program_icon_png(int size) {
  RgbaImage icon = draw_program_icon(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size));
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&icon.rgba[std::size_t(y) * size * 4]), std::size_t(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(packed_size);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(size));
  put_u32(header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, not interlaced
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::expected<RgbaImage, std::string> HostProgramIcon::load(int group, int width, int height) const {
  if (group != kProgramIconGroup) return std::unexpected("the program file carries no such icon");
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024)
    return std::unexpected("the program's icon is not drawn at that size");
  return draw_program_icon(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

}  // namespace dovrik::platform::host
