#include "platform/host/pictures.h"

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include <vips/vips.h>

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform::host {
namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Held = std::unique_ptr<VipsImage, Unref>;

base::Refusal vips_text() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return base::Refusal(text.empty() ? std::string("the picture could not be read") : text);
}

// vips's own warnings about a picture (one for each broken part of a file) go to the log with a bound.
LibraryMessages& vips_messages() {
  static auto* messages = new LibraryMessages("vips");
  return *messages;
}

// On first use, not at start: starting loads a module for every format, each with its libraries. Answers the
// messages to settle when the call that started it returns.
LibraryMessages& start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("dovrik");
    vips_cache_set_max(0);  // nothing of a member's picture outlives its look
    // Each worker holds its own stretch of a picture as it is read; two keep a huge picture's decoding to about a
    // hundred MB (eight, the default here, took two and a half times that) and are no slower.
    vips_concurrency_set(2);
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar* text, gpointer) { vips_messages().add(text); }, nullptr);
  });
  return vips_messages();
}

bool loader_let_in(std::string_view loader, std::string_view head) {
  static constexpr std::array<std::string_view, 7> known = {"VipsForeignLoadPng", "VipsForeignLoadJpeg",
                                                           "VipsForeignLoadGif", "VipsForeignLoadWebp",
                                                           "VipsForeignLoadTiff", "VipsForeignLoadNsgif",
                                                           "VipsForeignLoadSpng"};
  for (auto name : known)
    if (loader.starts_with(name)) return true;
  // BMP has no loader of its own: the general one may read it, and only it.
  return loader.starts_with("VipsForeignLoadMagick") && head.starts_with("BM");
}

std::expected<Image, base::Refusal> to_rgba(Held image) {
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(image.get()));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(image.get()));
  if (width == 0 || height == 0) return std::unexpected(base::Refusal("the picture has no pixels"));
  if (width * height > kMostPicturePixels) return std::unexpected(base::Refusal("the picture is too large"));

  VipsImage* out = nullptr;
  if (vips_autorot(image.get(), &out, nullptr) != 0) return std::unexpected(vips_text());
  image.reset(out);
  if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return std::unexpected(vips_text());
  image.reset(out);
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(image.get(), &out, nullptr) != 0) return std::unexpected(vips_text());
    image.reset(out);
  }
  int bands = vips_image_get_bands(image.get());
  if (bands == 3) {
    if (vips_bandjoin_const1(image.get(), &out, 255.0, nullptr) != 0) return std::unexpected(vips_text());
    image.reset(out);
  } else if (bands > 4) {
    if (vips_extract_band(image.get(), &out, 0, "n", 4, nullptr) != 0) return std::unexpected(vips_text());
    image.reset(out);
  }
  if (vips_image_get_bands(image.get()) != 4)
    return std::unexpected(base::Refusal("the picture's colours are not read"));

  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) return std::unexpected(vips_text());
  Image result{static_cast<std::uint32_t>(vips_image_get_width(image.get())),
               static_cast<std::uint32_t>(vips_image_get_height(image.get())), 4, {}};
  auto* bytes = static_cast<std::uint8_t*>(memory);
  result.pixels.assign(bytes, bytes + size);
  g_free(memory);
  return result;
}

std::expected<Held, base::Refusal> wrap(const Image& image) {
  const std::size_t size = static_cast<std::size_t>(image.width) * image.height * image.channels;
  if (image.pixels.size() < size || image.width == 0 || image.height == 0)
    return std::unexpected(base::Refusal("the picture has no pixels"));
  VipsImage* made = vips_image_new_from_memory_copy(image.pixels.data(), size, static_cast<int>(image.width),
                                                    static_cast<int>(image.height), static_cast<int>(image.channels),
                                                    VIPS_FORMAT_UCHAR);
  if (made == nullptr) return std::unexpected(vips_text());
  return Held(made);
}

}  // namespace

VipsPictures::VipsPictures(LogLine log) {
  if (log != nullptr) vips_messages().set_log(log);
}

namespace {

// The picture's header, once its content is one of the pictures let in; its pixels come later, when asked for.
std::expected<Held, base::Refusal> open_header(const std::filesystem::path& file) {
  char head[2] = {0, 0};
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(base::Refusal("the file could not be opened"));
    in.read(head, 2);
  }
  const char* loader = vips_foreign_find_load(file.c_str());
  if (loader == nullptr) {
    vips_error_clear();
    return std::unexpected(base::Refusal("not a picture"));
  }
  if (!loader_let_in(loader, std::string_view(head, 2))) return std::unexpected(base::Refusal("not a picture"));
  VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
  if (image == nullptr) return std::unexpected(vips_text());
  return Held(image);
}

}  // namespace

std::expected<Image, base::Refusal> VipsPictures::decode(const std::filesystem::path& file) const {
  LibraryMessages::Call call(start_vips());
  // Only the header is read here; the pixels come when the size has been let through.
  DOVRIK_TRY(image, open_header(file));
  return to_rgba(std::move(*image));
}

std::expected<PictureSize, base::Refusal> VipsPictures::measure(const std::filesystem::path& file) const {
  LibraryMessages::Call call(start_vips());
  DOVRIK_TRY(image, open_header(file));
  PictureSize size{static_cast<std::uint32_t>(vips_image_get_width(image->get())),
                   static_cast<std::uint32_t>(vips_image_get_height(image->get()))};
  if (vips_image_get_orientation_swap(image->get())) std::swap(size.width, size.height);
  return size;
}

std::expected<Image, base::Refusal> VipsPictures::decode_resized(const std::filesystem::path& file, std::uint32_t width,
                                                                 std::uint32_t height) const {
  LibraryMessages::Call call(start_vips());
  DOVRIK_TRY(header, open_header(file));
  const auto pixels = static_cast<std::uint64_t>(vips_image_get_width(header->get())) *
                      static_cast<std::uint64_t>(vips_image_get_height(header->get()));
  if (pixels == 0) return std::unexpected(base::Refusal("the picture has no pixels"));
  if (pixels > kMostPicturePixels) return std::unexpected(base::Refusal("the picture is too large"));
  if (width == 0 || height == 0) return std::unexpected(base::Refusal("the picture has no pixels"));
  header->reset();
  // Read from the top down and shrunk as it comes, turned upright as it is: the whole picture is never held.
  VipsImage* out = nullptr;
  if (vips_thumbnail(file.c_str(), &out, static_cast<int>(width), "height", static_cast<int>(height), "size",
                     VIPS_SIZE_FORCE, nullptr) != 0)
    return std::unexpected(vips_text());
  Held resized(out);
  // The library rounds the sides its own way; the asked sides are exact.
  if (vips_image_get_width(resized.get()) != static_cast<int>(width) ||
      vips_image_get_height(resized.get()) != static_cast<int>(height)) {
    if (vips_gravity(resized.get(), &out, VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(width),
                     static_cast<int>(height), "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      return std::unexpected(vips_text());
    resized.reset(out);
  }
  return to_rgba(std::move(resized));
}

std::expected<Image, base::Refusal> VipsPictures::decode_bytes(std::string_view bytes) const {
  LibraryMessages::Call call(start_vips());
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    vips_error_clear();
    return std::unexpected(base::Refusal("not a picture"));
  }
  if (!loader_let_in(loader, bytes.substr(0, 2))) return std::unexpected(base::Refusal("not a picture"));
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) return std::unexpected(vips_text());
  return to_rgba(Held(image));
}

std::expected<Image, base::Refusal> VipsPictures::resize_linear(const Image& image, std::uint32_t width,
                                                                std::uint32_t height) const {
  LibraryMessages::Call call(start_vips());
  DOVRIK_TRY(in, wrap(image));
  const double hscale = static_cast<double>(width) / image.width;
  const double vscale = static_cast<double>(height) / image.height;
  VipsImage* out = nullptr;
  if (vips_resize(in->get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
    return std::unexpected(vips_text());
  Held resized(out);
  // The library rounds the sides its own way; the look's sides are exact.
  const int w = vips_image_get_width(resized.get()), h = vips_image_get_height(resized.get());
  if (w != static_cast<int>(width) || h != static_cast<int>(height)) {
    if (vips_gravity(resized.get(), &out, VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(width),
                     static_cast<int>(height), "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      return std::unexpected(vips_text());
    resized.reset(out);
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(resized.get(), &size);
  if (memory == nullptr) return std::unexpected(vips_text());
  Image result{width, height, image.channels, {}};
  auto* bytes = static_cast<std::uint8_t*>(memory);
  result.pixels.assign(bytes, bytes + size);
  g_free(memory);
  return result;
}

std::expected<std::string, base::Refusal> VipsPictures::encode_jpeg(const Image& rgb, int quality) const {
  LibraryMessages::Call call(start_vips());
  DOVRIK_TRY(in, wrap(rgb));
  void* buffer = nullptr;
  std::size_t size = 0;
  if (vips_jpegsave_buffer(in->get(), &buffer, &size, "Q", quality, "strip", TRUE, "interlace", FALSE, nullptr) != 0)
    return std::unexpected(vips_text());
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

}  // namespace dovrik::platform::host
