/*
 * Copies a display's root window over XCB into packed RGB bytes, three to a pixel, which a test
 * can then search for drawn areas or save as a PPM file. Taking a picture opens a connection of
 * its own, reads the screen band by band and closes the connection on each way out.
 */
#include "support/screen_picture.h"

#include <cstdlib>
#include <fstream>

#include <xcb/xcb.h>

namespace dovrik::testing {

std::size_t ScreenPicture::marked(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
  std::size_t count = 0;
  // The area may run past the right and bottom edges, where the loops cut it off, but its corner
  // must lie inside the picture because it is read first.
  std::uint32_t ground = pixel(x, y);
  for (std::uint32_t row = y; row < y + h && row < height; ++row)
    for (std::uint32_t column = x; column < x + w && column < width; ++column)
      if (pixel(column, row) != ground) ++count;
  return count;
}

void ScreenPicture::save(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

std::optional<ScreenPicture> take_screen_picture(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for,
  // and the object still has to be released.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  ScreenPicture picture;
  picture.width = screen->width_in_pixels;
  picture.height = screen->height_in_pixels;
  picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
  // Read in bands, so that no one request is larger than the server takes.
  const std::uint32_t band = 64;
  // A screen 100 rows high is read as rows 0 to 63 and then 64 to 99, the last band having 36.
  for (std::uint32_t top = 0; top < picture.height; top += band) {
    auto rows = static_cast<std::uint16_t>(std::min(band, picture.height - top));
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<std::int16_t>(top),
                                static_cast<std::uint16_t>(picture.width), rows, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    if (reply == nullptr) {
      xcb_disconnect(c);
      return std::nullopt;
    }
    const std::uint8_t* data = xcb_get_image_data(reply);
    std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(reply));
    // A 24-bit depth screen holds each pixel in 32 bits, blue first.
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        // `from` counts four bytes a pixel inside this band, `to` three bytes a pixel in the whole
        // picture. With width 10, top 64, r 1 and x 2, they are 48 and 1956.
        std::size_t from = (std::size_t(r) * picture.width + x) * 4;
        std::size_t to = (std::size_t(top + r) * picture.width + x) * 3;
        // Pixels that a short reply does not cover stay black, as resize filled them with zeros.
        if (from + 2 >= length) continue;
        picture.rgb[to] = data[from + 2];
        picture.rgb[to + 1] = data[from + 1];
        picture.rgb[to + 2] = data[from];
      }
    // `data` points into the reply, so the reply can only be freed once the band is copied.
    std::free(reply);
  }
  xcb_disconnect(c);
  return picture;
}

}  // namespace dovrik::testing
