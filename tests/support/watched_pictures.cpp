/*
 * Hands every picture operation to libvips and records how files are decoded. Only the two methods
 * that decode from a file run the hook, raise a counter and update `largest`; the others pass
 * straight through. The counters are atomic, so decoding on several threads loses no count.
 */
#include "support/watched_pictures.h"

#include "base/refusal.h"

namespace dovrik::testing {
namespace {

void note_largest(std::atomic<std::uint64_t>& largest, const std::expected<platform::Image, base::Refusal>& image) {
  if (!image) return;
  // Widened before multiplying: 70000 by 70000 is 4900000000, more than 32 bits hold.
  const std::uint64_t pixels = static_cast<std::uint64_t>(image->width) * image->height;
  // A failed exchange puts the current value into `seen`, so the loop ends as soon as another
  // thread has stored as much or more.
  for (std::uint64_t seen = largest.load(); pixels > seen && !largest.compare_exchange_weak(seen, pixels);) {
  }
}

}  // namespace

std::expected<platform::Image, base::Refusal> WatchedPictures::decode(const std::filesystem::path& file) const {
  if (before_decode) before_decode();
  // Counted before the outcome is known, so a failed decode counts too, though it leaves `largest`
  // alone.
  ++whole;
  auto image = vips_.decode(file);
  note_largest(largest, image);
  return image;
}

std::expected<platform::Image, base::Refusal> WatchedPictures::decode_bytes(std::string_view bytes) const {
  return vips_.decode_bytes(bytes);
}

std::expected<platform::PictureSize, base::Refusal> WatchedPictures::measure(const std::filesystem::path& file) const {
  return vips_.measure(file);
}

std::expected<platform::Image, base::Refusal> WatchedPictures::decode_resized(const std::filesystem::path& file,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) const {
  if (before_decode) before_decode();
  ++resized;
  auto image = vips_.decode_resized(file, width, height);
  note_largest(largest, image);
  return image;
}

std::expected<platform::Image, base::Refusal> WatchedPictures::resize_linear(const platform::Image& image,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) const {
  return vips_.resize_linear(image, width, height);
}

std::expected<std::string, base::Refusal> WatchedPictures::encode_jpeg(const platform::Image& rgb, int quality) const {
  return vips_.encode_jpeg(rgb, quality);
}

}  // namespace dovrik::testing
