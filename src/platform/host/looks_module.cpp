#include "platform/host/looks_module.h"

#include "base/log.h"
#include "base/refusal.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

// Loaded once for the whole run and never unloaded: the services it made are held until the end.
const std::expected<LooksServices, base::Refusal>& loaded() {
  static const ModuleOnFirstUse<LooksModuleEntry, LooksServices> module(
      kLooksModuleFile, kLooksModuleEntry, "the pictures module", "", [](LooksModuleEntry entry) {
        LooksServices services;
        // Must be set before the entry runs, because the module hands it to the services while
        // making them.
        services.log = &base::log_line;
        entry(&services);
        return services;
      });
  return module.get();
}

template <class Service>
Service* service(std::shared_ptr<Service> LooksServices::*member) {
  // The bare pointer stays valid after the return, since the static result in loaded() keeps
  // owning the service.
  return loaded() ? ((*loaded()).*member).get() : nullptr;
}

// Asking loaded() again costs no second load.
std::string why_not() { return loaded() ? std::string() : loaded().error().sentence; }

class PicturesOnFirstUse final : public Pictures {
 public:
  std::expected<Image, base::Refusal> decode(const std::filesystem::path& file) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->decode(file);
    return std::unexpected(base::Refusal(why_not()));
  }
  std::expected<Image, base::Refusal> decode_bytes(std::string_view bytes) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->decode_bytes(bytes);
    return std::unexpected(base::Refusal(why_not()));
  }
  std::expected<PictureSize, base::Refusal> measure(const std::filesystem::path& file) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->measure(file);
    return std::unexpected(base::Refusal(why_not()));
  }
  std::expected<Image, base::Refusal> decode_resized(const std::filesystem::path& file, std::uint32_t width,
                                                     std::uint32_t height) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->decode_resized(file, width, height);
    return std::unexpected(base::Refusal(why_not()));
  }
  std::expected<Image, base::Refusal> resize_linear(const Image& image, std::uint32_t width,
                                                    std::uint32_t height) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->resize_linear(image, width, height);
    return std::unexpected(base::Refusal(why_not()));
  }
  std::expected<std::string, base::Refusal> encode_jpeg(const Image& rgb, int quality) const override {
    if (auto* p = service(&LooksServices::pictures)) return p->encode_jpeg(rgb, quality);
    return std::unexpected(base::Refusal(why_not()));
  }
};

class PdfPagesOnFirstUse final : public PdfPages {
 public:
  std::expected<std::unique_ptr<PdfDocument>, base::Refusal> open(const std::filesystem::path& pdf) const override {
    if (auto* p = service(&LooksServices::pdf_pages)) return p->open(pdf);
    return std::unexpected(base::Refusal(why_not()));
  }
};

class TextRecognitionOnFirstUse final : public TextRecognition {
 public:
  std::uint32_t max_image_dimension() const override {
    auto* p = service(&LooksServices::text_recognition);
    // No refusal fits in this return type, so a failed load reads as a limit of 1; the reason
    // comes out of recognise().
    return p != nullptr ? p->max_image_dimension() : 1;
  }
  std::vector<std::string> languages_without_recognition() const override {
    auto* p = service(&LooksServices::text_recognition);
    // An empty list can also mean that the module did not load.
    return p != nullptr ? p->languages_without_recognition() : std::vector<std::string>{};
  }
  std::expected<Recognition, base::Refusal> recognise(const Image& picture) const override {
    if (auto* p = service(&LooksServices::text_recognition)) return p->recognise(picture);
    return std::unexpected(base::Refusal(why_not()));
  }
};

}  // namespace

std::shared_ptr<Pictures> pictures_on_first_use() { return std::make_shared<PicturesOnFirstUse>(); }
std::shared_ptr<PdfPages> pdf_pages_on_first_use() { return std::make_shared<PdfPagesOnFirstUse>(); }
std::shared_ptr<TextRecognition> text_recognition_on_first_use() {
  return std::make_shared<TextRecognitionOnFirstUse>();
}

}  // namespace dovrik::platform::host
