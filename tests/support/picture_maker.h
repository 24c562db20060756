#pragma once
// Pictures and PDFs made for the looks' tests: encoded with the picture library, padded to exact sizes, and
// PDF pages that carry drawn words.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pictures.h"

namespace dovrik::testing {

// A picture whose colours change across it, with the channels asked for (3 or 4).
platform::Image gradient_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 3);
// One colour everywhere.
platform::Image plain_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel);

std::string png_bytes(const platform::Image& image);

// How many pixels of a picture (3 or 4 channels) lie within 50 of one colour in each of red, green and blue.
std::size_t pixels_near(const platform::Image& image, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// A JPEG whose EXIF data give the orientation (1 to 8).
std::string jpeg_bytes(const platform::Image& image, int orientation = 1);
std::string tiff_bytes(const platform::Image& image);
// An uncompressed 24-bit BMP.
std::string bmp_bytes(const platform::Image& image);

// A small PNG whose header claims width by height pixels.
std::string png_claiming(std::uint32_t width, std::uint32_t height);

// The PNG with `count` text chunks after its header, each with a wrong check sum.
std::string png_with_broken_chunks(const std::string& png, int count);

// The PNG made exactly `size` bytes long by a text chunk before its end.
std::string padded_png(const std::string& png, std::size_t size);

// Pages of `width` by `height` points; each shows its number in large letters.
std::string numbered_pdf(int pages, double width = 595, double height = 842);
// One page that shows the lines, top to bottom, in black letters of `size` points on white.
std::string words_pdf(const std::vector<std::string>& lines, double width = 800, double height = 300,
                      double size = 40);

}  // namespace dovrik::testing
