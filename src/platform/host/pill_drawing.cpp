/*
 * Draws the pill and hands it out as premultiplied pixels together with its button rectangles. The
 * text is measured first on a throwaway surface, since the picture's width follows from it; then
 * an opaque rectangle is painted with the buttons and the words, and last the capsule's shape is
 * cut out of it. The rectangles laid out early serve the painting, the labels and the caller
 * alike.
 */
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/host/frame_shapes.h"
#include "platform/host/pill_picture.h"

namespace dovrik::platform::host {
namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void use_font(cairo_t* cr, double scale) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, rounded(12 * scale));
}

// The advance, not the inked width, so that spaces at the ends of the text keep their room.
double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents{};
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

}  // namespace

// On false `out` is left untouched, as it is written only after the last check. At scale 1 a text
// 100 wide starts the first button at 14 + 100 + 8 = 122; a Stop label 30 wide ends it at 122 + 20
// + 30 = 172, and the pill is 178 wide.
bool draw_pill(const std::string& text, bool paused, double s, FramePicture& out) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  std::unique_ptr<cairo_t, ContextDeleter> measure(cairo_create(probe.get()));
  use_font(measure.get(), s);
  cairo_font_extents_t font{};
  cairo_font_extents(measure.get(), &font);
  const int text_height = static_cast<int>(std::ceil(font.ascent + font.descent));
  const int text_w = static_cast<int>(std::ceil(text_width(measure.get(), text)));

  std::vector<std::pair<std::string, bool>> labels;
  if (paused) labels.emplace_back("Continue", false);
  labels.emplace_back("Stop", true);

  const int height = rounded(30 * s), button_height = rounded(22 * s);
  const int top = (height - button_height) / 2;
  int cursor = rounded(14 * s) + text_w + rounded(8 * s);
  std::vector<PillButton> buttons;
  std::vector<int> label_widths;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    int label_w = static_cast<int>(std::ceil(text_width(measure.get(), labels[i].first)));
    int left = cursor + (i > 0 ? rounded(4 * s) : 0);
    int right = left + 2 * rounded(10 * s) + label_w;
    buttons.push_back(PillButton{left, top, right, top + button_height, labels[i].second});
    label_widths.push_back(label_w);
    cursor = right;
  }
  const int width = cursor + rounded(6 * s);
  if (width < 1 || height < 1) return false;

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo answers a failed creation with a surface in an error state, not with null, so the status
  // is asked before the data is touched.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(surface.get());
  auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes and may exceed four times the width, so the row is found before the
    // cast to whole pixels.
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      double r = 222, g = 90, b = 43;
      for (const PillButton& button : buttons) {
        double bw = button.right - button.left, bh = button.bottom - button.top;
        double c = coverage(x + 0.5, y + 0.5, button.left + bw / 2, button.top + bh / 2, bw / 2, bh / 2,
                            std::min({5 * s, bw / 2, bh / 2}));
        // White laid on at 22 percent, 56.1 being 0.22 × 255: at full coverage red 222 becomes
        // 173.16 + 56.1, cut to 229; a partly covered edge pixel gets its share.
        if (c > 0) {
          r = std::clamp(std::trunc(r * (1 - 0.22 * c) + 56.1 * c), 0.0, 255.0);
          g = std::clamp(std::trunc(g * (1 - 0.22 * c) + 56.1 * c), 0.0, 255.0);
          b = std::clamp(std::trunc(b * (1 - 0.22 * c) + 56.1 * c), 0.0, 255.0);
        }
      }
      row[x] = 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
               static_cast<std::uint32_t>(b);
    }
  }
  // The pixels were written behind cairo's back; without this it may draw the text over a stale
  // copy of them.
  cairo_surface_mark_dirty(surface.get());
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    use_font(cr.get(), s);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    // cairo places text by its baseline, so the ascent is added to the top of the centred line.
    cairo_move_to(cr.get(), rounded(14 * s), (height - text_height) / 2 + font.ascent);
    cairo_show_text(cr.get(), text.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const PillButton& b = buttons[i];
      cairo_move_to(cr.get(), b.left + (b.right - b.left - label_widths[i]) / 2,
                    b.top + (b.bottom - b.top - text_height) / 2 + font.ascent);
      cairo_show_text(cr.get(), labels[i].first.c_str());
    }
  }
  cairo_surface_flush(surface.get());

  // The capsule's shape gives every pixel its alpha; the colours are premultiplied by it.
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      double v = coverage(x + 0.5, y + 0.5, width / 2.0, height / 2.0, width / 2.0, height / 2.0,
                          std::min(width / 2.0, height / 2.0));
      // With v at 0.4 the background 222, 90, 43 becomes alpha 102 and colours 89, 36, 17, that is
      // 0x66592411.
      std::uint32_t p = row[x];
      auto channel = [&](int shift) {
        return static_cast<std::uint32_t>(std::clamp(rounded(((p >> shift) & 0xFF) * v), 0, 255)) << shift;
      };
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          (static_cast<std::uint32_t>(std::clamp(rounded(255 * v), 0, 255)) << 24) | channel(16) | channel(8) |
          channel(0);
    }
  }
  out.buttons = std::move(buttons);
  return true;
}

}  // namespace dovrik::platform::host
