#pragma once
// The pixel work of the looks that no picture library does the way they need it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/pictures.h"

namespace dovrik::computer::looks {

using platform::Image;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size that fits in a square of `side` keeping the aspect ratio: each side times the smaller of side / width
// and side / height, rounded to the nearest whole number and at least 1. A picture that fits keeps its size.
PixelSize fit_in_square(PixelSize size, std::uint32_t side);

// The picture as red, green, blue laid on white: each channel c with alpha a becomes
// (c × a + 255 × (255 − a)) / 255, cut to a whole number. A 3-channel picture comes back unchanged.
Image lay_on_white(const Image& image);

// The first three channels of each pixel, any alpha dropped.
Image drop_alpha(const Image& image);

// Shrunk to width by height, each new pixel the average of the source pixels under it (a box filter).
Image shrink_by_area(const Image& image, std::uint32_t width, std::uint32_t height);

// Captured blue, green, red and unused bytes as packed red, green, blue; a trailing group of fewer than 4
// bytes is ignored.
std::string bgra_to_rgb(std::string_view bgra);

}  // namespace dovrik::computer::looks
