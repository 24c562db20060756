#pragma once
// What a display shows: the root window's pixels, read over X11 as a person's screenshot would take them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

struct ScreenPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    std::size_t at = (std::size_t(y) * width + x) * 3;
    return (std::uint32_t(rgb[at]) << 16) | (std::uint32_t(rgb[at + 1]) << 8) | rgb[at + 2];
  }
  // The number of pixels of the area that differ from its top-left pixel.
  std::size_t marked(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const;
  // As a binary PPM file, for a person to look at when a test fails.
  void save(const std::filesystem::path& file) const;
};

// None when the display cannot be read.
std::optional<ScreenPicture> take_screen_picture(const std::string& display);

}  // namespace dovrik::testing
