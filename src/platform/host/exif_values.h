#pragma once
// A picture's Exif values as stored, read through libexiv2 in a module of its own; the details reader words them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovrik::platform::host {

struct ExifValues {
  std::optional<std::string> taken, digitized, maker, model;
  // Degrees, minutes and seconds as rationals (the first three stored), with "N"/"S" or "E"/"W" beside them.
  std::vector<std::pair<std::int64_t, std::int64_t>> latitude, longitude;
  std::optional<std::string> latitude_side, longitude_side;
};

// The values of the open file `fd`; none of them when it is no picture or its data cannot be read.
ExifValues read_exif_values(int fd);

inline constexpr const char* kExifModuleEntry = "dovrik_exif_values";
inline constexpr const char* kExifModuleFile = "dovrik-exif.so";
using ExifModuleEntry = void (*)(int fd, ExifValues* out);

}  // namespace dovrik::platform::host
