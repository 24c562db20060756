/*
 * Keeps a file's tags, comment and download origin in extended attributes and reads photo facts
 * through the Exif module. Everything works on the descriptor of an already open file, so a rename
 * in the meantime cannot lead to another file. Attribute access goes through get and put; readers
 * treat a missing or unreadable value as none, while both writers first require a regular file.
 * Raw Exif values pass through trimmed_text, taken_text and degrees_of before they reach the
 * answer.
 */
#include "platform/host/file_details.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "platform/host/exif_values.h"
#include "platform/host/file_writes.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

constexpr const char* kTags = "user.xdg.tags";
constexpr const char* kComment = "user.xdg.comment";
constexpr const char* kOrigin = "user.xdg.origin.url";
constexpr const char* kReferrer = "user.xdg.referrer.url";

constexpr std::string_view kNoDetailsHere = "Windows keeps no tags or comment on a file of this kind";

// The attribute's value; nothing when it is missing or cannot be read.
std::optional<std::string> get(int fd, const char* name) {
  if (fd < 0) return std::nullopt;
  // The size is asked for first and the value read second, and another program may write in
  // between. Four attempts keep a value that grows each time from holding the loop forever.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      // The value may have become shorter since its size was asked, so only the bytes really read
      // are kept.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // grew in between: ask again
  }
  return std::nullopt;
}

// Text that is not valid UTF-8 is dropped whole, and blank text counts as none. A returned string
// is thus never empty, which degrees_of relies on when it looks at the first character.
std::optional<std::string> trimmed_text(const std::optional<std::string>& raw) {
  if (!raw || !base::is_valid_utf8(*raw)) return std::nullopt;
  std::string_view trimmed = base::trim_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Sets the value, or removes the attribute for none; an attribute already missing counts as removed.
std::error_code put(int fd, const char* name, const std::optional<std::string>& value) {
  if (value) {
    if (::fsetxattr(fd, name, value->data(), value->size(), 0) != 0) return {errno, std::system_category()};
    return {};
  }
  if (::fremovexattr(fd, name) != 0 && errno != ENODATA) return {errno, std::system_category()};
  return {};
}

// These two errors are worded as the file being unable to carry details; others, such as a full
// disk, keep the system's own message.
std::string error_text(std::error_code error) {
  if (error == std::errc::not_supported || error == std::errc::operation_not_permitted) return std::string(kNoDetailsHere);
  return error.message();
}

bool is_plain_file(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Degrees, minutes and seconds, with "S" or "W" beside them for the negative side.
std::optional<double> degrees_of(const std::vector<std::pair<std::int64_t, std::int64_t>>& rationals,
                                 const std::optional<std::string>& side, char negative) {
  if (rationals.size() < 3) return std::nullopt;
  double parts[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // A zero denominator makes the whole position none, so no infinity or NaN gets into the
    // answer.
    if (rationals[i].second == 0) return std::nullopt;
    parts[i] = static_cast<double>(rationals[i].first) / static_cast<double>(rationals[i].second);
  }
  // For 48/1, 51/1 and 2952/100 this is 48 + 0.85 + 0.0082 = 48.8582, and "S" makes it -48.8582. A
  // missing side leaves the value positive.
  double degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  auto trimmed_side = trimmed_text(side);
  if (trimmed_side && (*trimmed_side)[0] == negative) degrees = -degrees;
  return degrees;
}

// "2024:05:17 14:03:09", as Exif writes a date, in the answers' form.
std::optional<std::string> taken_text(const std::optional<std::string>& exif) {
  if (!exif) return std::nullopt;
  int y, mo, d, h, mi, s;
  // All six numbers must be found: "2024:05:17" alone yields three and gives none. A date of zeros
  // passes here but fails the range check below, which allows second 60 for a leap second.
  if (std::sscanf(exif->c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

}  // namespace

std::optional<std::string> XattrFileDetails::read_property_text(const OpenFile& file,
                                                                std::string_view property) const {
  int fd = descriptor_of(&file);
  if (property == "System.Comment") return trimmed_text(get(fd, kComment));
  if (property == "System.Keywords") {
    auto tags = read_tags(file);
    if (tags.empty()) return std::nullopt;
    std::string out;
    // Tags are stored with commas but shown with semicolons: "red,blue" reads as "red; blue".
    for (const auto& tag : tags) out += (out.empty() ? "" : "; ") + tag;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> XattrFileDetails::read_tags(const OpenFile& file) const {
  std::vector<std::string> out;
  auto raw = get(descriptor_of(&file), kTags);
  if (!raw || !base::is_valid_utf8(*raw)) return out;
  std::string_view rest = *raw;
  while (true) {
    std::size_t comma = rest.find(',');
    // Without a further comma the count is npos, so substr takes the whole rest as the last tag.
    // Blank pieces are skipped: "red,, blue" gives "red" and "blue".
    std::string_view tag = base::trim_white_space(rest.substr(0, comma));
    if (!tag.empty()) out.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Returns none on success, otherwise the reason as text. For both arguments, none leaves the
// stored value alone, while an empty list or empty comment removes the attribute.
std::optional<std::string> XattrFileDetails::write_details(const OpenFile& file,
                                                           const std::optional<std::vector<std::string>>& tags,
                                                           const std::optional<std::string>& comment) {
  int fd = descriptor_of(&file);
  if (!is_plain_file(fd)) return std::string(kNoDetailsHere);
  // The new tags are fully checked and joined before anything is written, so a refused tag leaves
  // the file unchanged.
  std::optional<std::string> tags_value;
  if (tags) {
    std::string joined;
    for (const auto& tag : *tags) {
      // The attribute keeps tags apart by commas, so a tag holding one would come back as two.
      if (tag.find(',') != std::string::npos) return std::string("a tag on this computer holds no comma");
      joined += (joined.empty() ? "" : ",") + tag;
    }
    if (!joined.empty()) tags_value = std::move(joined);
  }
  std::optional<std::string> comment_value;
  if (comment && !comment->empty()) comment_value = *comment;

  // Has to be read before the first put, which overwrites the value that a failed comment write
  // needs for going back.
  const std::optional<std::string> old_tags = get(fd, kTags);
  if (tags) {
    if (auto error = put(fd, kTags, tags_value)) return error_text(error);
  }
  if (comment) {
    if (auto error = put(fd, kComment, comment_value)) {
      // Both or neither: the tags set above go back to what they were.
      if (tags) (void)put(fd, kTags, old_tags);
      return error_text(error);
    }
  }
  return std::nullopt;
}

PhotoFacts XattrFileDetails::read_photo_details(const OpenFile& file) const {
  PhotoFacts out;
  int fd = descriptor_of(&file);
  if (fd < 0) return out;
  // Static, so the module is shared by all calls and instances and is looked for only when a photo
  // is first asked about.
  static const ModuleOnFirstUse<ExifModuleEntry> module(kExifModuleFile, kExifModuleEntry, "the photo facts module",
                                                        "photos show no facts");
  const auto& entry = module.get();
  if (!entry) return out;  // without the module a photo tells nothing more
  ExifValues exif;
  (*entry)(fd, &exif);
  auto taken = trimmed_text(exif.taken);
  // The digitized date stands in only when the original one is missing, blank or not UTF-8. An
  // original date that is present but malformed still gives none.
  if (!taken) taken = trimmed_text(exif.digitized);
  out.taken = taken_text(taken);
  out.maker = trimmed_text(exif.maker);
  out.model = trimmed_text(exif.model);
  out.latitude = degrees_of(exif.latitude, exif.latitude_side, 'S');
  out.longitude = degrees_of(exif.longitude, exif.longitude_side, 'W');
  return out;
}

// One of the two addresses is enough for a mark. Both are returned as stored, without trimming or
// a UTF-8 check.
std::optional<OriginMark> XattrFileDetails::read_zone_identifier(const OpenFile& file) const {
  int fd = descriptor_of(&file);
  OriginMark mark{get(fd, kOrigin), get(fd, kReferrer)};
  if (!mark.host_url && !mark.referrer_url) return std::nullopt;
  return mark;
}

// An address missing from `mark` leaves the stored one in place. Failures are dropped, so a caller
// that must know has to read the mark back.
void XattrFileDetails::write_zone_identifier(const OpenFile& file, const OriginMark& mark) {
  int fd = descriptor_of(&file);
  if (!is_plain_file(fd)) return;
  if (mark.host_url) (void)put(fd, kOrigin, mark.host_url);
  if (mark.referrer_url) (void)put(fd, kReferrer, mark.referrer_url);
}

}  // namespace dovrik::platform::host
