/*
 * Opens PDFs with poppler, tells the number and size of their pages, and draws pages into RGBA
 * images. PopplerPdfPages::open gives a document object that owns the poppler document and draws
 * from it later. The poppler calls that load a file or create a page run within a
 * LibraryMessages::Call on one shared collector, to which poppler's error messages go.
 */
#include "platform/host/pdf_pages.h"

#include <algorithm>
#include <cstring>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform::host {
namespace {

// poppler tells of each broken part of a file, and one file may have hundreds of thousands.
LibraryMessages& poppler_messages() {
  // Made once, at the first use, and never deleted, because poppler keeps the pointer and may call
  // back with it until the program ends.
  static LibraryMessages* messages = [] {
    auto* made = new LibraryMessages("poppler");
    poppler::set_debug_error_function(
        [](const std::string& text, void* to) { static_cast<LibraryMessages*>(to)->add(text); }, made);
    return made;
  }();
  return *messages;
}

class PopplerDocument final : public PdfDocument {
 public:
  explicit PopplerDocument(std::unique_ptr<poppler::document> document) : document_(std::move(document)) {}

  // A negative count from poppler is taken as 0 before the cast, which would otherwise make it
  // huge.
  std::uint32_t page_count() const override { return static_cast<std::uint32_t>(std::max(0, document_->pages())); }

  // The size of the crop box in points as the page is seen, turned. It is at least 1 each way, so
  // render can divide by it.
  std::expected<Size, base::Refusal> page_size(std::uint32_t index) const override {
    LibraryMessages::Call call(poppler_messages());
    std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(index)));
    if (!page) return std::unexpected(base::Refusal("the page could not be read"));
    poppler::rectf box = page->page_rect(poppler::crop_box);
    Size size{std::max(1.0, box.width()), std::max(1.0, box.height())};
    auto turned = page->orientation();
    // The box is that of the unturned page: 612 by 792 on a landscape page becomes 792 by 612.
    if (turned == poppler::page::landscape || turned == poppler::page::seascape) std::swap(size.width, size.height);
    return size;
  }

  std::expected<Image, base::Refusal> render(std::uint32_t index, std::uint32_t width,
                                             std::uint32_t height) const override {
    LibraryMessages::Call call(poppler_messages());
    std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(index)));
    if (!page) return std::unexpected(base::Refusal("the page could not be read"));
    // page_size opens a Call of its own while this one is held, so Calls must be able to nest.
    DOVRIK_TRY(size, page_size(index));
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing |
                              poppler::page_renderer::text_hinting);
    renderer.set_image_format(poppler::image::format_argb32);
    // Points are 1/72 inch: a page 612 points wide drawn 1224 pixels wide needs 144 dots per inch.
    // Each direction has its own resolution, so the page fills the asked size even when the
    // proportions differ.
    const double xres = 72.0 * width / size->width, yres = 72.0 * height / size->height;
    poppler::image drawn = renderer.render_page(page.get(), xres, yres, 0, 0, static_cast<int>(width),
                                                static_cast<int>(height));
    if (!drawn.is_valid() || drawn.width() <= 0 || drawn.height() <= 0)
      return std::unexpected(base::Refusal("the page could not be drawn"));
    // The size comes from the drawn image, not from the request, so the copy below stays within
    // poppler's data.
    Image out{static_cast<std::uint32_t>(drawn.width()), static_cast<std::uint32_t>(drawn.height()), 4, {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    const char* data = drawn.const_data();
    for (std::uint32_t y = 0; y < out.height; ++y) {
      // Rows are found by bytes_per_row, since they may be padded beyond width * 4; the output
      // rows are packed.
      const auto* row = reinterpret_cast<const std::uint8_t*>(data + static_cast<std::size_t>(y) * drawn.bytes_per_row());
      std::uint8_t* to = &out.pixels[static_cast<std::size_t>(y) * out.width * 4];
      for (std::uint32_t x = 0; x < out.width; ++x) {  // blue, green, red, alpha in memory
        // Red and blue change places, so the output is red, green, blue, alpha.
        to[x * 4] = row[x * 4 + 2];
        to[x * 4 + 1] = row[x * 4 + 1];
        to[x * 4 + 2] = row[x * 4];
        to[x * 4 + 3] = row[x * 4 + 3];
      }
    }
    return out;
  }

 private:
  std::unique_ptr<poppler::document> document_;
};

}  // namespace

// Registers the message collector with poppler even when no log is given.
PopplerPdfPages::PopplerPdfPages(LogLine log) {
  LibraryMessages& messages = poppler_messages();
  if (log != nullptr) messages.set_log(log);
}

std::expected<std::unique_ptr<PdfDocument>, base::Refusal> PopplerPdfPages::open(
    const std::filesystem::path& pdf) const {
  LibraryMessages::Call call(poppler_messages());
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf.string()));
  if (!document) return std::unexpected(base::Refusal("the file could not be opened as a PDF"));
  // A locked document does load, but its pages cannot be read, so it is refused here and not at
  // the first page.
  if (document->is_locked()) return std::unexpected(base::Refusal("the PDF is locked with a password"));
  return std::make_unique<PopplerDocument>(std::move(document));
}

}  // namespace dovrik::platform::host
