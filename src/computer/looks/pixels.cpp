/*
 * Pixel arithmetic on packed 8-bit channels: picking a size, flattening to three channels,
 * shrinking and reordering captured bytes. The web page and window looks first bring their picture
 * to three channels, then call shrink_by_area if fit_in_square gave another size. Nothing here
 * keeps state, and pixels are indexed without a bounds check, so a picture must hold width ×
 * height × channels bytes.
 */
#include "computer/looks/pixels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dovrik::computer::looks {

PixelSize fit_in_square(PixelSize size, std::uint32_t side) {
  // A side of 0 would be a divisor below, so an empty size goes back as it came.
  if (size.width == 0 || size.height == 0) return size;
  if (std::max(size.width, size.height) <= side) return size;
  double scale = std::min(static_cast<double>(side) / size.width, static_cast<double>(side) / size.height);
  auto scaled = [&](std::uint32_t n) {
    // At side 1000, 4000 by 3000 has scale 0.25 and becomes 1000 by 750. For 10000 by 2 the short
    // side rounds to 0 and is raised to 1, since a side of 0 would leave no pixels.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {scaled(size.width), scaled(size.height)};
}

Image lay_on_white(const Image& image) {
  if (image.channels == 3) return image;
  Image out{image.width, image.height, 3, {}};
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 3);
  const std::uint32_t step = image.channels;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &image.pixels[i * step];
    const unsigned a = step >= 4 ? p[3] : 255;
    for (int c = 0; c < 3; ++c) {
      // With fewer than three channels the first one is repeated as grey.
      const unsigned value = step >= 3 ? p[c] : p[0];
      // A channel of 200 at alpha 128 gives (25600 + 32385) / 255 = 227.
      out.pixels[i * 3 + c] = static_cast<std::uint8_t>((value * a + 255 * (255 - a)) / 255);
    }
  }
  return out;
}

Image drop_alpha(const Image& image) {
  if (image.channels == 3) return image;
  Image out{image.width, image.height, 3, {}};
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i)
    for (std::uint32_t c = 0; c < 3; ++c)
      out.pixels[i * 3 + c] = image.pixels[i * image.channels + std::min(c, image.channels - 1)];
  return out;
}

namespace {

// For each target cell along one axis, the source cells it covers and how much of each.
struct Cover {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Shrinking 5 cells to 2 gives a ratio of 2.5: the first target takes cells 0 to 2 with weights 1,
// 1, 0.5, the second cells 2 to 4 with 0.5, 1, 1.
std::vector<Cover> covers(std::uint32_t from, std::uint32_t to) {
  std::vector<Cover> out(to);
  const double ratio = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * ratio, end = (i + 1) * ratio;
    const auto first = static_cast<std::uint32_t>(std::floor(start));
    // An end on a whole number leaves out the cell that starts there, and the limit from - 1 keeps
    // a rounding error in the last end from reaching past the source.
    const auto last = std::min<std::uint32_t>(from - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
    out[i].first = first;
    for (std::uint32_t s = first; s <= last; ++s)
      out[i].weights.push_back(std::min<double>(end, s + 1) - std::max<double>(start, s));
  }
  return out;
}

}  // namespace

Image shrink_by_area(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return Image{width, height, image.channels, {}};
  const auto across = covers(image.width, width);
  const auto down = covers(image.height, height);
  const std::uint32_t ch = image.channels;
  Image out{width, height, ch, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * ch)};
  std::vector<double> sums(ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::fill(sums.begin(), sums.end(), 0.0);
      double area = 0;
      for (std::size_t j = 0; j < down[y].weights.size(); ++j) {
        const std::size_t row = static_cast<std::size_t>(down[y].first + j) * image.width;
        for (std::size_t i = 0; i < across[x].weights.size(); ++i) {
          const double w = down[y].weights[j] * across[x].weights[i];
          const std::uint8_t* p = &image.pixels[(row + across[x].first + i) * ch];
          for (std::uint32_t c = 0; c < ch; ++c) sums[c] += w * p[c];
          area += w;
        }
      }
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * width + x) * ch];
      // Dividing by the weights actually added up, not by the ideal area, keeps a flat colour flat
      // despite rounding in the weights.
      for (std::uint32_t c = 0; c < ch; ++c)
        q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sums[c] / area), 0L, 255L));
    }
  }
  return out;
}

std::string bgra_to_rgb(std::string_view bgra) {
  std::string out;
  out.reserve(bgra.size() / 4 * 3);
  // Written as i + 4 so that fewer than 4 bytes cannot wrap the unsigned size below zero.
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    out.push_back(bgra[i + 2]);
    out.push_back(bgra[i + 1]);
    out.push_back(bgra[i]);
  }
  return out;
}

}  // namespace dovrik::computer::looks
