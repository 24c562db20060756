#pragma once
// Decoding, resizing and encoding pictures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

// Pixels of 8 bits a channel, row after row, top row first: 3 channels (red, green, blue) or 4 (with alpha).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;
  std::vector<std::uint8_t> pixels;
};

// The most pixels a decoded picture may hold; a larger one is refused before its pixels are made.
inline constexpr std::uint64_t kMostPicturePixels = 150'000'000;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Pictures {
 public:
  virtual ~Pictures() = default;
  // The picture in the file, recognised by its content (its extension when the content says nothing), its
  // first frame, turned upright as its EXIF orientation says, as red, green, blue and alpha. Fails with the
  // decoder's text; a picture over kMostPicturePixels is refused unread.
  virtual std::expected<Image, base::Refusal> decode(const std::filesystem::path& file) const = 0;
  // The same of a picture held in memory.
  virtual std::expected<Image, base::Refusal> decode_bytes(std::string_view bytes) const = 0;
  // The sides of the picture in the file once turned upright, from its header alone; fails as decode does.
  virtual std::expected<PictureSize, base::Refusal> measure(const std::filesystem::path& file) const = 0;
  // The picture in the file as decode gives it, made exactly `width` by `height` while it is read, so that it is
  // never held whole at its own size; a picture over kMostPicturePixels is still refused unread.
  virtual std::expected<Image, base::Refusal> decode_resized(const std::filesystem::path& file, std::uint32_t width,
                                                             std::uint32_t height) const = 0;
  // Resized to exactly width by height with a linear (triangle) filter.
  virtual std::expected<Image, base::Refusal> resize_linear(const Image& image, std::uint32_t width,
                                                            std::uint32_t height) const = 0;
  // A baseline JPEG of a 3-channel picture.
  virtual std::expected<std::string, base::Refusal> encode_jpeg(const Image& rgb, int quality) const = 0;
};

}  // namespace dovrik::platform
