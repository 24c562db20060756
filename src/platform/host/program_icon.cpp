/*
 * Draws the program's mark and hands it out in two forms: raw RGBA pixels, or a complete PNG file
 * put together by hand around zlib. The PNG path puts a filter byte before each pixel row,
 * deflates all rows as one stream and wraps the result in chunks with a length and a checksum.
 */
#include "platform/host/program_icon.h"

#include <zlib.h>

#include "base/refusal.h"

namespace dovrik::platform::host {
namespace {

constexpr int kProgramIconGroup = 32512;

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The CRC covers the four type letters and the data but not the length, so those two are joined
// first. An empty IEND still takes 12 bytes.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

}  // namespace

std::string program_icon_png(int size) {
  RgbaImage icon = draw_program_icon(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size));
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&icon.rgba[std::size_t(y) * size * 4]), std::size_t(size) * 4);
  }
  // packed_size goes in as the room available and comes out as the bytes used, so the string is
  // cut to it afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(packed_size);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(size));
  put_u32(header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, not interlaced
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::expected<RgbaImage, base::Refusal> HostProgramIcon::load(int group, int width, int height) const {
  if (group != kProgramIconGroup) return std::unexpected(base::Refusal("the program file carries no such icon"));
  // Checked before the casts, since a negative width would turn into a huge unsigned one.
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024)
    return std::unexpected(base::Refusal("the program's icon is not drawn at that size"));
  return draw_program_icon(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

}  // namespace dovrik::platform::host
