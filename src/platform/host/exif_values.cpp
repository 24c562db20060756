/*
 * Reads a picture's dates, camera and position from an open descriptor and passes them on as
 * stored, leaving trimming and conversion to the caller. read_exif_values fills its result through
 * text_of and rationals_of, where a missing key gives none or an empty list. An exception at any
 * point discards what was gathered before it.
 */
#include "platform/host/exif_values.h"

#include <algorithm>

#include <fmt/format.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace dovrik::platform::host {
namespace {

std::optional<std::string> text_of(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  std::string value = it->toString();
  // Fixed-length fields may be padded, so the text ends at its first NUL: "ACME\0\0" becomes
  // "ACME".
  value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
  return value;
}

std::vector<std::pair<std::int64_t, std::int64_t>> rationals_of(const Exiv2::ExifData& exif, const char* key) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return out;
  // Degrees, minutes and seconds: a longer list is read no further.
  for (long i = 0; i < std::min<long>(it->count(), 3); ++i) {
    // The pair is numerator and denominator, undivided; a zero denominator is passed on for the
    // reader to refuse.
    Exiv2::Rational r = it->toRational(i);
    out.emplace_back(r.first, r.second);
  }
  return out;
}

}  // namespace

// The descriptor stays the caller's to close.
ExifValues read_exif_values(int fd) {
  ExifValues out;
  if (fd < 0) return out;
  try {
    // The same open file, reached through its descriptor, never through its name again.
    auto image = Exiv2::ImageFactory::open(fmt::format("/proc/self/fd/{}", fd), false);
    if (image.get() == nullptr) return out;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return out;
    out.taken = text_of(exif, "Exif.Photo.DateTimeOriginal");
    out.digitized = text_of(exif, "Exif.Photo.DateTimeDigitized");
    out.maker = text_of(exif, "Exif.Image.Make");
    out.model = text_of(exif, "Exif.Image.Model");
    out.latitude = rationals_of(exif, "Exif.GPSInfo.GPSLatitude");
    out.latitude_side = text_of(exif, "Exif.GPSInfo.GPSLatitudeRef");
    out.longitude = rationals_of(exif, "Exif.GPSInfo.GPSLongitude");
    out.longitude_side = text_of(exif, "Exif.GPSInfo.GPSLongitudeRef");
  } catch (...) {
    // A picture whose facts cannot be read has none.
    return ExifValues{};
  }
  return out;
}

}  // namespace dovrik::platform::host
