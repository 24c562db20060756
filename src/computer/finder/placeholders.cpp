/*
 * Turns what is known of a server file into placeholder metadata and applies it through
 * CloudFiles, either to new placeholders or to items already on the disk. The text time of a Known
 * is parsed into 100 ns ticks since 1601; placeholder_times and metadata_of pass it on to
 * create_placeholders and mark_placeholder. Nothing is kept between calls, and failures come back
 * as false or as a zero time, not as a refusal.
 */
#include "computer/finder/placeholders.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

// A decimal integer with an optional leading "+".
std::optional<std::int64_t> integer(std::string_view text) {
  // from_chars reads a leading "-" but not a "+", so the plus is taken off first. Empty text,
  // trailing characters and values too large for 64 bits all give nullopt.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Like integer, but with a fraction. The fixed format keeps exponents out: "1e3" stops at the "e"
// and is refused because text is left over.
std::optional<double> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Division in C++ rounds toward zero, which would put years before 0 in the wrong era; this rounds
// down, so floor_div(-1, 400) is -1 and not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1601-01-01 in the proleptic Gregorian calendar.
std::int64_t days_since_1601(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The year is counted from March, so a leap day is the last day of its year and needs no special
  // case. January and February belong to the year before.
  std::int64_t y = month < 3 ? year - 1 : year;
  std::int64_t mp = month < 3 ? month + 9 : month - 3;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - 400 * era;
  // For 1601-01-01, y is 1600, mp 10, era 4 and yoe 0: 584388 + 306 + 1 - 1 - 584694 = 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 1 - 584694;
}

std::optional<std::int64_t> read_time(std::string_view text) {
  auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, t), rest = text.substr(t + 1);
  auto d1 = date.find('-');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = date.find('-', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto d3 = date.find('-', d2 + 1);
  auto year = integer(date.substr(0, d1));
  auto month = integer(date.substr(d1 + 1, d2 - d1 - 1));
  auto day = integer(date.substr(d2 + 1, d3 == std::string_view::npos ? d3 : d3 - d2 - 1));
  // The clock ends at the first character that is no digit, colon or dot; the rest is the zone.
  std::size_t clock_end = 0;
  while (clock_end < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[clock_end])) ||
                                     rest[clock_end] == ':' || rest[clock_end] == '.'))
    ++clock_end;
  std::string_view clock = rest.substr(0, clock_end), zone = rest.substr(clock_end);
  auto c1 = clock.find(':');
  auto c2 = c1 == std::string_view::npos ? c1 : clock.find(':', c1 + 1);
  auto hour = integer(clock.substr(0, c1));
  // Without a colon this starts at the end of the clock, since substr throws when its start lies
  // beyond the end. The minute is then nullopt and the whole time is refused, while missing
  // seconds count as 0.
  auto minute_text = clock.substr(c1 == std::string_view::npos ? clock.size() : c1 + 1,
                                 c2 == std::string_view::npos ? c2 : c2 - c1 - 1);
  auto minute = c1 == std::string_view::npos ? std::nullopt : integer(minute_text);
  std::optional<double> seconds = 0.0;
  if (c2 != std::string_view::npos) seconds = decimal(clock.substr(c2 + 1));
  std::int64_t offset = 0;
  if (!zone.empty() && zone != "Z") {
    std::int64_t sign = zone.front() == '-' ? -1 : 1;
    auto z = zone.substr(1);
    auto colon = z.find(':');
    auto hours = integer(z.substr(0, colon));
    std::optional<std::int64_t> minutes = 0;
    if (colon != std::string_view::npos) minutes = integer(z.substr(colon + 1));
    if (!hours || !minutes) return std::nullopt;
    // The offset is how far the zone is ahead of UTC and is subtracted below: 12:00+02:00 gives
    // 7200 s and becomes 10:00 UTC.
    offset = sign * (*hours * 3600 + *minutes * 60);
  }
  if (!year || !month || !day || !hour || !minute || !seconds) return std::nullopt;
  // Worked out as a double so that huge years can be clamped below. Between about 1830 and 2057
  // doubles lie 16 ticks apart: whole seconds stay exact, fractions may round by up to 8 ticks.
  double whole = (static_cast<double>(days_since_1601(*year, *month, *day)) * 86400 + *hour * 3600.0 +
                  *minute * 60.0 - static_cast<double>(offset)) * 1e7 + std::trunc(*seconds * 1e7);
  if (std::isnan(whole)) return 0;
  // The bound is 2^63, one more than the largest int64. Casting a double outside the range is
  // undefined, so such values are clamped first.
  if (whole >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

platform::PlaceholderMetadata metadata_of(const Known& known) { return {known.size, placeholder_times(known)}; }

}  // namespace

platform::PlaceholderTimes placeholder_times(const Known& known) {
  std::int64_t time = known.modified ? read_time(*known.modified).value_or(0) : 0;
  return {time, time, time, time};
}

fs::path place_item_path(const fs::path& folder, std::string_view workspace_path) {
  fs::path out = folder;
  for (std::size_t start = 0;;) {
    auto slash = workspace_path.find('/', start);
    out /= std::string(workspace_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::vector<bool> create_placeholders(platform::CloudFiles& cloud, const fs::path& folder,
                                      std::span<const std::pair<std::string, Known>> files) {
  // Items keep the order of `files`, because results are matched to them by index alone.
  std::vector<platform::NewPlaceholder> items(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, known] = files[i];
    auto& item = items[i];
    item.name = name;
    item.metadata = metadata_of(known);
    item.identity = known.id.value_or("");
    item.in_sync = true;
    // Whatever is there already came from the member, or since the listing: it is not lost to a placeholder.
    item.supersede = false;
  }
  auto made = cloud.create_placeholders(folder, items);
  std::vector<bool> out(files.size(), false);
  // `made` may be shorter than `files`; entries without a result stay false.
  for (std::size_t i = 0; i < made.size() && i < out.size(); ++i) out[i] = made[i].has_value();
  return out;
}

bool mark_placeholder(platform::CloudFiles& cloud, const fs::path& path, const Known& known, bool dehydrate) {
  std::string identity = known.id.value_or("");
  if (cloud.placeholder_state(path).placeholder) {
    platform::PlaceholderUpdate update;
    update.identity = identity;
    update.mark_in_sync = true;
    update.dehydrate = dehydrate;
    // Size and times are set only when the data is given up. Otherwise the local data stays, and
    // so must the size and time that belong to it.
    if (dehydrate) update.metadata = metadata_of(known);
    return cloud.update_placeholder(path, update).has_value();
  }
  // The conversion takes no metadata, so a plain file that gives up its data needs the second call
  // below to get the server's size and time. If that call fails the result is false, although the
  // file is a placeholder by then.
  if (!cloud.convert_to_placeholder(path, identity, true, dehydrate)) return false;
  if (!dehydrate) return true;
  platform::PlaceholderUpdate update;
  update.metadata = metadata_of(known);
  update.identity = identity;
  update.mark_in_sync = true;
  return cloud.update_placeholder(path, update).has_value();
}

}  // namespace dovrik::computer::finder
