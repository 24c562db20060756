#pragma once
#include "base/refusal.h"
#include "platform/host/library_messages.h"
#include "platform/pictures.h"

namespace dovrik::platform::host {

// libvips, with only the loaders of PNG, JPEG, GIF, WebP, TIFF and BMP let in (the general-purpose loaders
// read far more than pictures). Its own messages about a picture go to `log`, a few and then their count.
class VipsPictures final : public Pictures {
 public:
  explicit VipsPictures(LogLine log = nullptr);
  std::expected<Image, base::Refusal> decode(const std::filesystem::path& file) const override;
  std::expected<Image, base::Refusal> decode_bytes(std::string_view bytes) const override;
  std::expected<PictureSize, base::Refusal> measure(const std::filesystem::path& file) const override;
  std::expected<Image, base::Refusal> decode_resized(const std::filesystem::path& file, std::uint32_t width,
                                                     std::uint32_t height) const override;
  std::expected<Image, base::Refusal> resize_linear(const Image& image, std::uint32_t width,
                                                    std::uint32_t height) const override;
  std::expected<std::string, base::Refusal> encode_jpeg(const Image& rgb, int quality) const override;
};

}  // namespace dovrik::platform::host
