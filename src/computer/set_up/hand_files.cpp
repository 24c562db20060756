/*
 * Reads the files the program carries beside its executable, works out the folders their copies go
 * to, and rewrites manifest text held in memory. The path helpers return a refusal when the system
 * cannot name a folder, except figma_manifest_path, which has no error to return. The rewrites are
 * plain string searches, not XML parsing, so they depend on the exact spelling of tags and on
 * elements standing on their own lines. Nothing here writes to disk or keeps state; callers lay
 * the resulting text themselves.
 */
#include "computer/set_up/hand_files.h"

#include <unicode/utf8.h>

#include <charconv>

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/try.h"
#include "base/unicode.h"
#include "computer/path_text.h"
#include "computer/computer.h"
#include "computer/files/plain_file.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;

// 2026-01-01 00:00:00 UTC: the laid add-in's version counts days and seconds from here.
constexpr std::int64_t kVersionEpoch = 1767225600;

// The alphabet has no quote, "<", "&" or "#", so a pairing that passes can go into an XML
// attribute, a URL fragment or a quoted script string without escaping.
bool pairing_part(std::string_view part) {
  if (part.empty() || part.size() > 128) return false;
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Where the address token ends: at white space, a quote, "<" or ">", or the text's end.
std::size_t token_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"' || c == '\'' || c == '<' || c == '>') return at;
    UChar32 code = 0;
    std::int32_t next = static_cast<std::int32_t>(at);
    // Decoding whole code points lets white space outside ASCII end the token too. An ill-formed
    // sequence gives a negative code and is stepped over as part of the token.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, static_cast<std::int32_t>(text.size()), code);
    if (code >= 0 && base::is_white_space(code)) return at;
    at = static_cast<std::size_t>(next);
  }
  return at;
}

// The whole text must be a number that fits 32 bits, after at most one leading "+". Anything else
// counts as 0, so "12" gives 12, while "1a", "-1" and an empty part give 0.
std::uint32_t version_part(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

// The platform may have no program lookup, which is refused like an unknown executable path. The
// home folder is looked up just for the error's display path, with "/" standing in when the known
// folders are absent.
std::expected<std::string, base::Refusal> read_hand_resource(const platform::Platform& platform,
                                                             std::string_view relative) {
  auto own = platform.programs ? platform.programs->own_executable() : std::nullopt;
  if (!own) return std::unexpected(base::Refusal("the program's own folder is not known on this computer"));
  fs::path file = own->parent_path() / fs::path(relative);
  auto bytes = computer::files::read_plain_file(*platform.writes, file);
  if (!bytes) {
    std::string home = platform.folders ? computer::home_folder(*platform.folders).string() : std::string("/");
    return std::unexpected(
        base::Refusal(fmt::format("{}: {}", computer::display_path(file.native(), home), bytes.error().message())));
  }
  return std::move(*bytes);
}

std::expected<fs::path, base::Refusal> hands_data_folder(const platform::KnownFolders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return std::unexpected(base::Refusal("the application data folder is not known on this computer"));
  return *roaming / "com.dovrik.desktop";
}

std::expected<fs::path, base::Refusal> figma_plugin_folder(const platform::KnownFolders& folders) {
  DOVRIK_TRY(data, hands_data_folder(folders));
  return *data / kFigmaResources;
}

// Without a roaming folder this yields a relative path instead of a refusal, so a caller that
// needs the difference uses figma_plugin_folder.
fs::path figma_manifest_path(const platform::KnownFolders& folders) {
  fs::path base = folders.roaming_app_data().value_or(fs::path());
  return base / "com.dovrik.desktop" / kFigmaResources / "manifest.json";
}

// Splitting at the first dot is enough: in "a.b.c" the second part is "b.c", and pairing_part
// rejects its dot.
bool pairing_well_formed(std::string_view pairing) {
  std::size_t dot = pairing.find('.');
  if (dot == std::string_view::npos) return false;
  return pairing_part(pairing.substr(0, dot)) && pairing_part(pairing.substr(dot + 1));
}

std::string pair_task_pane_url(std::string_view manifest, std::string_view pairing) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = manifest.find(kTaskPaneAddress, from);
    if (at == std::string_view::npos) break;
    out.append(manifest.substr(from, at - from));
    std::size_t end = token_end(manifest, at);
    std::string_view token = manifest.substr(at, end - at);
    // Only the fragment goes and a query stays: "taskpane.html?v=1#old" becomes
    // "taskpane.html?v=1#pair=" and the pairing. With no "#", find gives npos and substr keeps the
    // whole token.
    out.append(token.substr(0, token.find('#')));
    out.append("#pair=");
    out.append(pairing);
    from = end;
  }
  out.append(manifest.substr(from));
  return out;
}

std::string rewrite_manifest_version(std::string_view manifest, std::int64_t now_seconds) {
  constexpr std::string_view open = "<Version>", close = "</Version>";
  std::size_t start = manifest.find(open);
  if (start == std::string_view::npos) return std::string(manifest);
  start += open.size();
  std::size_t end = manifest.find(close, start);
  if (end == std::string_view::npos) return std::string(manifest);
  std::string_view version = manifest.substr(start, end - start);
  std::size_t first = version.find('.');
  std::uint32_t major = version_part(version.substr(0, first));
  std::uint32_t minor = 0;
  if (first != std::string_view::npos) {
    std::string_view rest = version.substr(first + 1);
    minor = version_part(rest.substr(0, rest.find('.')));
  }
  std::int64_t since = now_seconds > kVersionEpoch ? now_seconds - kVersionEpoch : 0;
  return fmt::format("{}{}.{}.{}.{}{}", manifest.substr(0, start), major, minor, since / 86400, since % 86400,
                     manifest.substr(end));
}

// Anything else on the first and last line is cut too, so the element must not share its lines
// with text to keep. None means that either mark was not found.
std::optional<std::string> cut_element_lines(std::string_view text, std::string_view start, std::string_view end) {
  std::size_t at = text.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t line = text.rfind('\n', at);
  std::size_t cut_from = line == std::string_view::npos ? 0 : line + 1;
  // The search starts at the start mark, not after it, so a self-closing element whose "/>" is
  // part of `start` ends on its own line.
  std::size_t closing = text.find(end, at);
  if (closing == std::string_view::npos) return std::nullopt;
  std::size_t feed = text.find('\n', closing + end.size());
  std::size_t cut_to = feed == std::string_view::npos ? text.size() : feed + 1;
  return std::string(text.substr(0, cut_from)) + std::string(text.substr(cut_to));
}

}  // namespace dovrik::plugins
