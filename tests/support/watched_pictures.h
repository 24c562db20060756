#pragma once
// This machine's pictures, watched: a test learns how each file was decoded, and may change what lies on the way
// just before a file is read.
#include <atomic>
#include <functional>

#include "base/refusal.h"
#include "platform/host/pictures.h"

namespace dovrik::testing {

class WatchedPictures final : public platform::Pictures {
 public:
  std::expected<platform::Image, base::Refusal> decode(const std::filesystem::path& file) const override;
  std::expected<platform::Image, base::Refusal> decode_bytes(std::string_view bytes) const override;
  std::expected<platform::PictureSize, base::Refusal> measure(const std::filesystem::path& file) const override;
  std::expected<platform::Image, base::Refusal> decode_resized(const std::filesystem::path& file, std::uint32_t width,
                                                               std::uint32_t height) const override;
  std::expected<platform::Image, base::Refusal> resize_linear(const platform::Image& image, std::uint32_t width,
                                                              std::uint32_t height) const override;
  std::expected<std::string, base::Refusal> encode_jpeg(const platform::Image& rgb, int quality) const override;

  std::function<void()> before_decode;  // runs before a file is decoded, whole or resized
  mutable std::atomic<int> whole{0};    // files decoded at their own size
  mutable std::atomic<int> resized{0};  // files decoded at a size asked for
  mutable std::atomic<std::uint64_t> largest{0};  // the most pixels of a picture decoded from a file

 private:
  platform::host::VipsPictures vips_;
};

}  // namespace dovrik::testing
