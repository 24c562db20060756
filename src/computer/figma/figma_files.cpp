/*
 * Reads Figma's settings JSON into two lists, open files and recently closed ones, and checks the
 * links handed over by the agent. Both lists are built from tab entries that go through
 * figma_tab_file, which shares its key rule, file_key, with open_figma_link; the key is what joins
 * a link to a listed file in figma_file_path. Times from the settings are brought to one signed
 * integer per list, used for sorting and then dropped. Texts are walked by character through
 * each_char, so cuts never fall inside a UTF-8 sequence.
 */
#include "computer/figma/figma_files.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "computer/files/plain_file.h"
#include "computer/set_up/figma_plugin.h"

namespace dovrik::computer::figma {
namespace {

using base::Json;

// The smallest value there is, so entries without a usable time sort last when the newest come
// first.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t kMostRecent = 30;

// Each character of a UTF-8 text, in order; invalid bytes come as negative values.
template <class F>
void each_char(std::string_view text, F&& f) {
  std::int32_t at = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (at < static_cast<std::int32_t>(text.size())) {
    UChar32 c = 0;
    std::int32_t start = at;
    // U8_NEXT moves `at` past the sequence it read, ill-formed or not, so the loop always advances
    // and start to `at` spans exactly the bytes handed to `f`.
    U8_NEXT(bytes, at, static_cast<std::int32_t>(text.size()), c);
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
}

// Covers the C0 range, DEL and the C1 range; the negative values that each_char gives for invalid
// bytes are not controls, so callers test for those themselves.
bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

bool key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "file/KEY..." or "design/KEY...": the key, and where it ends.
std::optional<std::pair<std::string, std::size_t>> file_key(std::string_view path) {
  // The path must come without its leading slash. For "file/AbC1/Plan" the key is "AbC1" and the
  // end is 9, the index of the slash after it.
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view first = path.substr(0, slash);
  if (first != "file" && first != "design") return std::nullopt;
  std::size_t start = slash + 1;
  // Without a second slash find gives npos, and the minimum turns that into the path's length.
  std::size_t end = std::min(path.find('/', start), path.size());
  std::string_view key = path.substr(start, end - start);
  if (key.empty() || key.size() > 64 || !std::all_of(key.begin(), key.end(), key_char)) return std::nullopt;
  return std::pair(std::string(key), end);
}

std::string_view path_part(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

std::optional<std::int64_t> signed_number(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is dropped first. The whole text
  // must be used up: "12a", an empty text and a number beyond 64 bits all give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into `text`, which must outlive them. `start` is npos between words, and
  // invalid bytes count as part of a word.
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos, at = 0;
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    bool space = c >= 0 && base::is_white_space(c);
    if (space && start != std::string_view::npos) words.push_back(text.substr(start, at - start));
    if (space) start = std::string_view::npos;
    else if (start == std::string_view::npos) start = at;
    at += bytes.size();
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Days from 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down to their
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For 14
  // November 2023: era 5, year 23 of it, day 258 of the year, day 8658 of the era, which gives
  // 19675.
  return era * 146097 + doe - 719468;
}

// "Tue Nov 14 2023 23:13:20 GMT+0100 (CET)" as JavaScript writes a date.
std::optional<std::int64_t> date_text_time(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday in words[0] is not checked, and words after the sixth, such as the zone's name,
  // are ignored.
  auto words = words_of(text);
  if (words.size() < 6) return std::nullopt;
  auto month = std::find(kMonths.begin(), kMonths.end(), words[1]);
  if (month == kMonths.end()) return std::nullopt;
  auto day = signed_number(words[2]);
  auto year = signed_number(words[3]);
  if (!day || *day < 1 || *day > 31 || !year) return std::nullopt;
  std::string_view clock = words[4];
  std::array<std::int64_t, 3> hms{};
  // Hours and minutes end at a colon and the seconds take what is left, so "23:13:20" gives 23, 13
  // and 20, and a clock with fewer than two colons gives none.
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t colon = i < 2 ? clock.find(':') : clock.size();
    if (colon == std::string_view::npos) return std::nullopt;
    auto part = signed_number(clock.substr(0, colon));
    if (!part) return std::nullopt;
    hms[i] = *part;
    clock = i < 2 ? clock.substr(colon + 1) : std::string_view();
  }
  std::string_view zone = words[5];
  if (zone.size() != 8 || !zone.starts_with("GMT") || (zone[3] != '+' && zone[3] != '-')) return std::nullopt;
  auto hours = signed_number(zone.substr(4, 2));
  auto minutes = signed_number(zone.substr(6, 2));
  if (!hours || !minutes) return std::nullopt;
  // A zone ahead of GMT shows a later clock, so its offset is subtracted. "23:13:20 GMT+0100" on
  // 14 November 2023 is 1700003600 less 3600, thus 1700000000.
  std::int64_t offset = (*hours * 60 + *minutes) * 60 * (zone[3] == '+' ? 1 : -1);
  std::int64_t month_number = month - kMonths.begin() + 1;
  return days_from_civil(*year, month_number, *day) * 86400 + hms[0] * 3600 + hms[1] * 60 + hms[2] - offset;
}

std::int64_t closing_time(const Json& entry) {
  const Json* closed = entry.is_object() ? base::member(entry, "dateClosed") : nullptr;
  if (closed == nullptr) return kNoTime;
  if (closed->is_number()) {
    // Numbers are milliseconds and are cut to whole seconds, the unit date_text_time gives, so
    // both forms of the date can be compared. 1700000000999 becomes 1700000000.
    double seconds = std::trunc(closed->get<double>() / 1000.0);
    // Converting a double outside the range of int64 is undefined, so values from 2^63 up and from
    // -2^63 down are settled before the cast.
    if (seconds >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9.2233720368547758e18) return kNoTime;
    return static_cast<std::int64_t>(seconds);
  }
  if (closed->is_string()) return date_text_time(closed->get_ref<const std::string&>()).value_or(kNoTime);
  return kNoTime;
}

const Json& array_or_empty(const Json& value, std::string_view key) {
  // A static empty array lets the function return a reference in every case. A found array is a
  // reference into `value`, which must stay alive while it is used.
  static const Json kEmpty = Json::array();
  const Json* found = value.is_object() ? base::member(value, key) : nullptr;
  return found && found->is_array() ? *found : kEmpty;
}

bool has_key(const std::vector<FigmaFile>& files, const std::string& key) {
  return std::any_of(files.begin(), files.end(), [&](const FigmaFile& f) { return f.key == key; });
}

std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands: "My%20File%2" becomes
    // "My File%2". The decoded bytes need not be valid UTF-8, which is why open_figma_link passes
    // them through utf8_lossy.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string letters_and_digits(std::string_view text) {
  std::string kept;
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && base::is_word_character(c)) kept.append(bytes);
  });
  return base::lower_full(kept);
}

}  // namespace

std::optional<std::filesystem::path> figma_app_path(const platform::InstalledApps* apps) {
  return apps ? apps->find_installed_app("Figma") : std::nullopt;
}

// Serves open tabs and closed ones alike. An entry counts only with one of the two editor types, a
// title that is not blank and a path that holds a file key. The link is built from the path
// without query or fragment, so "/design/AbC1/Plan?m=dev" keeps "/design/AbC1/Plan".
std::optional<FigmaFile> figma_tab_file(const Json& tab) {
  if (!tab.is_object()) return std::nullopt;
  auto kind = base::text_member(tab, "editorType");
  if (!kind || (*kind != "design" && *kind != "dev_handoff")) return std::nullopt;
  auto title = base::text_member(tab, "title");
  if (!title) return std::nullopt;
  std::string name(base::trim_white_space(*title));
  if (name.empty()) return std::nullopt;
  auto path = base::text_member(tab, "path");
  if (!path) return std::nullopt;
  std::string_view part = path_part(*path);
  if (!part.starts_with('/')) return std::nullopt;
  auto key = file_key(part.substr(1));
  if (!key) return std::nullopt;
  return FigmaFile{std::move(name), fmt::format("{}{}", kFigmaWebAddress, part), std::move(key->first)};
}

std::optional<FigmaFiles> figma_open_files(const platform::Platform& platform) {
  if (!platform.folders || !platform.writes) return std::nullopt;
  auto bytes = files::read_plain_file(*platform.writes, plugins::figma_settings_path(*platform.folders));
  if (!bytes) return std::nullopt;
  FigmaFiles files;
  auto settings = base::parse_json_strict(*bytes);
  if (!settings) return files;

  std::vector<std::pair<std::int64_t, FigmaFile>> tabs;
  for (const Json& window : array_or_empty(*settings, "windows"))
    for (const Json& tab : array_or_empty(window, "tabs"))
      if (auto file = figma_tab_file(tab)) {
        const Json* viewed = base::member(tab, "lastViewedAt");
        // The JSON library may hold an integer as unsigned, and one above INT64_MAX would turn
        // negative when read as signed and sort wrongly. Such a value, a fraction or a missing
        // time counts as kNoTime.
        bool fits = viewed && (viewed->is_number_integer() &&
                               (!viewed->is_number_unsigned() ||
                                viewed->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)));
        tabs.emplace_back(fits ? viewed->get<std::int64_t>() : kNoTime, std::move(*file));
      }
  // With the newest view first, the loop below keeps the latest tab of each key. The stable sort
  // leaves tabs of equal time in the order of the settings.
  std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [time, file] : tabs)
    if (!has_key(files.open, file.key)) files.open.push_back(std::move(file));

  struct Closed {
    std::int64_t time;
    std::size_t number;
    FigmaFile file;
  };
  std::vector<Closed> closed;
  const Json& history = array_or_empty(*settings, "sharedTabHistory");
  for (std::size_t i = 0; i < history.size(); ++i)
    if (auto file = figma_tab_file(history[i])) closed.push_back({closing_time(history[i]), i, std::move(*file)});
  // Entries with equal times, among them those without one, are ordered by their place in the
  // history, the later first: of two undated entries at 3 and 7, 7 comes first. Places are unique,
  // so the order is fully determined.
  std::sort(closed.begin(), closed.end(), [](const Closed& a, const Closed& b) {
    return a.time != b.time ? a.time > b.time : a.number > b.number;
  });
  // The limit counts files that were kept, so duplicates and files still open do not use up
  // places. The open list must be complete before this runs.
  for (Closed& c : closed)
    if (files.recent.size() < kMostRecent && !has_key(files.open, c.file.key) && !has_key(files.recent, c.file.key))
      files.recent.push_back(std::move(c.file));
  return files;
}

std::expected<FigmaLink, road::Refusal> open_figma_link(std::string_view text) {
  std::string_view link = base::trim_white_space(text);
  // The refusal quotes at most 120 characters of the link, counted as characters so that none is
  // cut in half.
  auto refused = [&] {
    std::string quoted;
    std::size_t count = 0;
    each_char(link, [&](UChar32, std::string_view bytes) {
      if (count++ < 120) quoted.append(bytes);
    });
    return std::unexpected(road::Refusal(
        fmt::format("Only a Figma file's link opens this way — {}/design/… — not “{}”.", kFigmaWebAddress, quoted)));
  };
  std::string_view rest;
  // The slash must follow the address directly, or a longer host name that merely begins with it
  // would pass.
  for (std::string_view address : {kFigmaWebAddress, kFigmaBareAddress})
    if (link.starts_with(address) && link.size() > address.size() && link[address.size()] == '/') {
      rest = link.substr(address.size() + 1);
      break;
    }
  if (rest.empty()) return refused();
  // What follows the address goes into the resulting link unchanged, so the query and fragment are
  // checked here too, not only the path.
  bool clean = true;
  each_char(rest, [&](UChar32 c, std::string_view) {
    if (c < 0 || is_control(c) || base::is_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>' ||
        c == '\\' || c == '`')
      clean = false;
  });
  if (!clean) return refused();
  std::string_view path = path_part(rest);
  auto key = file_key(path);
  if (!key) return refused();
  std::optional<std::string> name;
  // The key can end the path, and then the link has no name. Otherwise only the part up to the
  // next slash counts: "design/AbC1/My-File/x" gives "My File". Decoding comes before the dashes
  // are replaced, so an encoded dash becomes a space as well.
  if (key->second < path.size()) {
    std::string_view slug = path.substr(key->second + 1);
    slug = slug.substr(0, slug.find('/'));
    std::string words = base::utf8_lossy(percent_decoded(slug));
    std::replace(words.begin(), words.end(), '-', ' ');
    std::string trimmed(base::trim_white_space(words));
    if (!trimmed.empty()) name = std::move(trimmed);
  }
  // Uses `rest` rather than `path` to keep the query and fragment; a link with the bare address
  // comes out with the full one.
  return FigmaLink{fmt::format("{}/{}", kFigmaWebAddress, rest), std::move(key->first), std::move(name)};
}

std::optional<std::string> figma_file_path(const FigmaLink& link, const FigmaFiles* files) {
  // The title in the settings wins over the words in the link, and open files are searched before
  // recent ones. Null files leave just the link's own name.
  if (files != nullptr)
    for (const auto* list : {&files->open, &files->recent})
      for (const FigmaFile& file : *list)
        if (file.key == link.key) return file.name;
  return link.name;
}

Json figma_file_entry(const FigmaFile& file) {
  Json entry = Json::object();
  entry["name"] = file.name;
  entry["link"] = file.link;
  return entry;
}

bool loose_name_match(std::string_view a, std::string_view b) {
  std::string left = letters_and_digits(a);
  // Two texts with nothing left to compare would be equal, so an empty left side never matches.
  return !left.empty() && left == letters_and_digits(b);
}

std::string shorten_text(std::string_view text, std::size_t most) {
  std::string line;
  bool space = false;
  each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && (is_control(c) || base::is_white_space(c))) {
      // A run of white space or controls is only remembered here and written as one space before
      // the next character. Leading runs are dropped because the line is still empty, trailing
      // ones because no character follows.
      space = !line.empty();
      return;
    }
    if (space) line.push_back(' ');
    space = false;
    line.append(bytes);
  });
  // One character is kept free for the ellipsis. With `most` 5, "abcdefg" becomes "abcd…", and
  // "abc defg" becomes "abc…", since the space at the cut is trimmed.
  const std::size_t keep = most == 0 ? 0 : most - 1;
  std::size_t count = 0, cut = 0;
  each_char(line, [&](UChar32, std::string_view bytes) {
    if (count++ < keep) cut += bytes.size();
  });
  if (count <= most) return line;
  std::string kept(base::trim_white_space(std::string_view(line).substr(0, cut)));
  return kept + "\u2026";
}

}  // namespace dovrik::computer::figma
