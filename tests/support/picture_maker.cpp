/*
 * Turns raw pixels into encoded picture files and lines of text into PDFs. The PNG, JPEG and TIFF
 * encoders share one path: wrap copies the pixels into a libvips image, a saver allocates a
 * buffer, and taken moves that buffer into a string and frees it. The BMP is written byte by byte
 * without libvips. The functions that alter a PNG work on its finished bytes and rely on IHDR
 * coming first and IEND last. The PDF makers write drawing operators as text, which page_pdf
 * places on pages. Errors from libvips are thrown as runtime_error with the library's own message.
 */
#include "support/picture_maker.h"

#include <array>
#include <stdexcept>

#include <vips/vips.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/host/pictures.h"
#include "support/pdf_maker.h"

namespace dovrik::testing {
namespace {

// VipsImage is a reference-counted GObject, so ownership ends with g_object_unref and not with
// delete.
struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Held = std::unique_ptr<VipsImage, Unref>;

// The pixels must be tightly packed rows of interleaved 8-bit channels. They are copied, so the
// result does not depend on how long the caller's image lives.
Held wrap(const platform::Image& image) {
  platform::host::VipsPictures started;  // starts the library once
  (void)started;
  VipsImage* made = vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(),
                                                    static_cast<int>(image.width), static_cast<int>(image.height),
                                                    static_cast<int>(image.channels), VIPS_FORMAT_UCHAR);
  if (made == nullptr) throw std::runtime_error(vips_error_buffer());
  // Raw memory says nothing about colour, so the bands are declared sRGB here before a saver reads
  // them.
  made->Type = VIPS_INTERPRETATION_sRGB;
  return Held(made);
}

// Takes ownership of a buffer that a libvips saver allocated with GLib, hence g_free. The explicit
// size matters because encoded pictures contain zero bytes.
std::string taken(void* buffer, std::size_t size) {
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

// The CRC-32 that PNG chunks use, one bit at a time: the register starts as all ones and is
// inverted at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers high byte first: 258 becomes 00 00 01 02.
void put_be32(std::string& out, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
}
// BMP stores its numbers low byte first: 54 in four bytes becomes 36 00 00 00.
void put_le(std::string& out, std::uint32_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// Makes one page per content string, in order. The contents must select their font as /F1, the one
// name the page resources define.
std::string page_pdf(const std::vector<std::string>& contents, double width, double height) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  for (const auto& content : contents) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(width) + " " + std::to_string(height) + "]"));
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pages.addPage(pdf.makeIndirectObject(page), false);
  }
  return pdf_bytes(pdf);
}

}  // namespace

// Red rises from left to right and green from top to bottom, both from 0 to 255; at width 5, x = 2
// gives 2 * 255 / 4 = 127. Blue wraps around at 256. The max keeps a picture one pixel wide or
// high from dividing by zero. Fewer than 3 channels would write past the pixel.
platform::Image gradient_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  platform::Image image{width, height, channels, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * channels];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
      if (channels == 4) p[3] = 255;
    }
  return image;
}

// The channel count is the length of the pixel given, so three values make RGB and four make RGBA.
platform::Image plain_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
  platform::Image image{width, height, static_cast<std::uint32_t>(pixel.size()), {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

std::string png_bytes(const platform::Image& image) {
  Held held = wrap(image);
  void* buffer = nullptr;
  std::size_t size = 0;
  if (vips_pngsave_buffer(held.get(), &buffer, &size, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  return taken(buffer, size);
}

// The orientation is only recorded as metadata; the pixels are stored as given, and a reader has
// to turn them itself.
std::string jpeg_bytes(const platform::Image& image, int orientation) {
  Held held = wrap(image);
  vips_image_set_int(held.get(), VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  std::size_t size = 0;
  if (vips_jpegsave_buffer(held.get(), &buffer, &size, "Q", 95, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  return taken(buffer, size);
}

std::string tiff_bytes(const platform::Image& image) {
  Held held = wrap(image);
  void* buffer = nullptr;
  std::size_t size = 0;
  if (vips_tiffsave_buffer(held.get(), &buffer, &size, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  return taken(buffer, size);
}

std::string bmp_bytes(const platform::Image& image) {
  // BMP rows are padded to a multiple of four bytes: width 3 needs 9 bytes and takes 12.
  const std::uint32_t row = (image.width * 3 + 3) / 4 * 4;
  const std::uint32_t data = row * image.height;
  std::string out = "BM";
  // The pixel data start at 54, after a 14-byte file header and a 40-byte info header.
  put_le(out, 54 + data, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, image.width, 4);
  put_le(out, image.height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, data, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  // The test comes before the decrement, so the unsigned y runs from height - 1 down to 0 and a
  // height of 0 skips the loop.
  for (std::uint32_t y = image.height; y-- > 0;) {  // bottom row first
    std::string line;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
      // BMP wants blue, green, red. A fourth channel is left out.
      line.push_back(static_cast<char>(p[2]));
      line.push_back(static_cast<char>(p[1]));
      line.push_back(static_cast<char>(p[0]));
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png = png_bytes(plain_image(2, 2, {0, 0, 0}));
  // The header chunk follows the 8-byte signature: length, "IHDR", width, height, ..., its CRC.
  std::string sizes;
  put_be32(sizes, width);
  put_be32(sizes, height);
  // Width and height sit at offset 16: 8 bytes of signature, 4 of length and 4 of type. The pixel
  // data remain those of a 2 by 2 picture.
  png.replace(16, 8, sizes);
  std::string crc;
  // The check sum covers the type and the 13 data bytes, 17 in all from offset 12, and is stored
  // at 29. Without the new one a reader would refuse the header before looking at its sizes.
  put_be32(crc, crc32(std::string_view(png).substr(12, 17)));
  png.replace(29, 4, crc);
  return png;
}

std::size_t pixels_near(const platform::Image& image, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The limit is strict: a difference of 49 is near, 50 is not.
  auto near = [](std::uint8_t have, std::uint8_t want) { return (have > want ? have - want : want - have) < 50; };
  std::size_t count = 0;
  for (std::size_t at = 0; at + 2 < image.pixels.size(); at += image.channels)
    if (near(image.pixels[at], red) && near(image.pixels[at + 1], green) && near(image.pixels[at + 2], blue)) ++count;
  return count;
}

std::string png_with_broken_chunks(const std::string& png, int count) {
  constexpr std::size_t kHeaderEnd = 8 + 12 + 13;  // the signature and the IHDR chunk
  std::string chunks;
  for (int i = 0; i < count; ++i) {
    // The length counts only the data, k, a zero byte and v, and not the four letters of the type.
    put_be32(chunks, 3);
    // The explicit 7 keeps the zero byte and the v, which a plain C string would lose.
    chunks += std::string("tEXtk\0v", 7);
    put_be32(chunks, 0);
  }
  return png.substr(0, kHeaderEnd) + chunks + png.substr(kHeaderEnd);
}

std::string padded_png(const std::string& png, std::size_t size) {
  constexpr std::size_t kIend = 12;
  constexpr std::size_t kChunk = 12 + 5;  // length, type, "pad\0" keyword and a byte, CRC
  // The smallest chunk takes 17 bytes, so a PNG of 100 bytes can be padded to 117 or more, but not
  // left at 100.
  if (png.size() + kChunk > size) throw std::runtime_error("the picture is larger than the size asked");
  std::string body = "tEXtpad";
  body.push_back('\0');
  // Going from 100 to 120 bytes takes 120 - 100 - 17 + 1 = 4 fill bytes: the body is then 12
  // bytes, and with length and check sum the chunk is 20.
  body.append(size - png.size() - kChunk + 1, 'x');
  std::string chunk;
  // The body begins with the chunk type, which the check sum covers but the length does not.
  put_be32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk += body;
  put_be32(chunk, crc32(body));
  std::string out = png.substr(0, png.size() - kIend) + chunk + png.substr(png.size() - kIend);
  if (out.size() != size) throw std::runtime_error("padding went wrong");
  return out;
}

std::string numbered_pdf(int pages, double width, double height) {
  std::vector<std::string> contents;
  for (int i = 1; i <= pages; ++i)
    contents.push_back("BT /F1 120 Tf 60 " + std::to_string(height / 2) + " Td (" + std::to_string(i) + ") Tj ET");
  return page_pdf(contents, width, height);
}

std::string words_pdf(const std::vector<std::string>& lines, double width, double height, double size) {
  // The first baseline is 1.5 letter sizes below the top and each further one 1.75 lower: with the
  // defaults 240, 170, 100 and 30. Lines go into the PDF strings unescaped, so they must not hold
  // backslashes or unpaired parentheses.
  std::string content = "BT /F1 " + std::to_string(size) + " Tf 50 " + std::to_string(height - 1.5 * size) + " Td";
  const std::string step = " 0 " + std::to_string(-1.75 * size) + " Td (";
  for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? step : " (") + lines[i] + ") Tj";
  content += " ET";
  return page_pdf({content}, width, height);
}

}  // namespace dovrik::testing
