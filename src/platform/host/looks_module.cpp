#include "platform/host/looks_module.h"

#include "base/log.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

struct Loaded {
  LooksServices services;
  std::string error;
};

// Loaded once for the whole run and never unloaded: the services it made are held until the end.
const Loaded& loaded() {
  static Loaded once = [] {
    Loaded out;
    auto entry = module_entry(kLooksModuleFile, kLooksModuleEntry, "the pictures module");
    if (!entry) {
      out.error = std::move(entry.error());
      return out;
    }
    out.services.log = &base::log_line;
    reinterpret_cast<LooksModuleEntry>(*entry)(&out.services);
    return out;
  }();
  return once;
}

class PicturesOnFirstUse final : public Pictures {
 public:
  std::expected<Image, std::string> decode(const std::filesystem::path& file) const override {
    if (auto* p = loaded().services.pictures.get()) return p->decode(file);
    return std::unexpected(loaded().error);
  }
  std::expected<Image, std::string> decode_bytes(std::string_view bytes) const override {
    if (auto* p = loaded().services.pictures.get()) return p->decode_bytes(bytes);
    return std::unexpected(loaded().error);
  }
  std::expected<Image, std::string> resize_linear(const Image& image, std::uint32_t width,
                                                  std::uint32_t height) const override {
    if (auto* p = loaded().services.pictures.get()) return p->resize_linear(image, width, height);
    return std::unexpected(loaded().error);
  }
  std::expected<std::string, std::string> encode_jpeg(const Image& rgb, int quality) const override {
    if (auto* p = loaded().services.pictures.get()) return p->encode_jpeg(rgb, quality);
    return std::unexpected(loaded().error);
  }
};

class PdfPagesOnFirstUse final : public PdfPages {
 public:
  std::expected<std::unique_ptr<PdfDocument>, std::string> open(const std::filesystem::path& pdf) const override {
    if (auto* p = loaded().services.pdf_pages.get()) return p->open(pdf);
    return std::unexpected(loaded().error);
  }
};

class TextRecognitionOnFirstUse final : public TextRecognition {
 public:
  std::uint32_t max_image_dimension() const override {
    auto* p = loaded().services.text_recognition.get();
    return p != nullptr ? p->max_image_dimension() : 1;
  }
  std::vector<std::string> languages_without_recognition() const override {
    auto* p = loaded().services.text_recognition.get();
    return p != nullptr ? p->languages_without_recognition() : std::vector<std::string>{};
  }
  std::expected<Recognition, std::string> recognise(const Image& picture) const override {
    if (auto* p = loaded().services.text_recognition.get()) return p->recognise(picture);
    return std::unexpected(loaded().error);
  }
};

}  // namespace

std::shared_ptr<Pictures> pictures_on_first_use() { return std::make_shared<PicturesOnFirstUse>(); }
std::shared_ptr<PdfPages> pdf_pages_on_first_use() { return std::make_shared<PdfPagesOnFirstUse>(); }
std::shared_ptr<TextRecognition> text_recognition_on_first_use() {
  return std::make_shared<TextRecognitionOnFirstUse>();
}

}  // namespace dovrik::platform::host
