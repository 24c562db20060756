/*
 * Turns the path text of an act into an absolute path and decides whether the agent may use it,
 * beside smaller tests on paths, kinds and names. resolve_member_path trims and expands the text,
 * finds the deepest item that exists, takes its canonical path and puts the missing names back.
 * Only then does it check AppData, hidden items and the granted folders, since those checks must
 * judge where the path leads and not how it was written.
 */
#include "computer/acts/member_paths.h"

#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer.h"
#include "computer/path_text.h"
#include "computer/risky_kinds.h"

namespace dovrik::computer::acts {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadName =
    "That name cannot be used \u2014 a name has no slash or colon in it, and does not begin with a dot.";

// Falls back to the path as given, so that a home folder without a canonical form still serves for
// the comparison.
fs::path canonical_or_same(const platform::FileInformation& files, const fs::path& path) {
  auto canonical = files.canonical(path);
  return canonical ? *canonical : path;
}

// "~" and "~/…" stand for the home folder; "~\…" and "~name" are taken as written.
std::string expand_home(std::string_view written, const std::string& home) {
  if (written == "~") return home;
  if (!written.starts_with("~/")) return std::string(written);
  // Joined as text, so that "~//x" stays under the home folder.
  std::string out = home;
  if (out.empty() || !is_path_separator(out.back())) out += '/';
  out += written.substr(2);
  return out;
}

bool has_hidden_name(const fs::path& path) {
  for (std::string_view name : path_names(path.native()))
    if (name.starts_with('.')) return true;
  return false;
}

// Walks from the item up to the root, which is its own parent and is not tested. A level with no
// information, such as a name still to be created, is passed over and does not count as hidden.
bool has_hidden_mark(const platform::FileInformation& files, const fs::path& path) {
  for (fs::path level = path; level.has_parent_path() && level != level.parent_path(); level = level.parent_path()) {
    auto info = files.info(level, true);
    if (info && info->hidden) return true;
  }
  return false;
}

std::string granted_list(const Computer& computer, const std::vector<std::string>& folders) {
  std::string out;
  for (const auto& folder : folders) {
    if (!out.empty()) out += ", ";
    out += computer.display_path(folder);
  }
  return out;
}

bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

}  // namespace

std::expected<fs::path, StatusText> resolve_member_path(const Computer& computer,
                                                        const std::vector<std::string>& folders,
                                                        std::string_view text, bool must_exist) {
  const platform::FileInformation& files = *computer.platform().files;
  std::string_view written = base::trim_white_space(text);
  if (written.empty())
    return std::unexpected("No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt.");

  std::string home = computer.home_folder().string();
  fs::path path(expand_home(written, home));
  path.make_preferred();
  if (!path.is_absolute())
    return std::unexpected(
        fmt::format("{} is not a full path \u2014 write it from their home, like ~/Documents/\u2026", written));
  // The system would read the text only up to the NUL, and so name another item.
  if (written.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("{} is not reachable.", written));

  // A slash at the end of the path gives an empty last element. It is dropped so that each
  // parent_path() below takes off exactly one entry of `parts`.
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty()) parts.push_back(part);
  fs::path walked = path.root_path();
  for (const fs::path& part : parts) walked /= part;

  // Up to the deepest item that exists; the names below it are kept, innermost first.
  std::vector<fs::path> missing;
  std::optional<platform::FileInfo> found = files.info(walked, true);
  // For ~/Documents/new/a.txt where only Documents exists, `missing` becomes a.txt, new and
  // `walked` ends at Documents. The reverse loop below then adds new and a.txt back in that order.
  for (std::size_t k = parts.size(); !found && k > 0; --k) {
    const fs::path& name = parts[k - 1];
    // Below an item that does not exist, ".." could only be taken as text, and would step out.
    if (name == "..") return std::unexpected(std::string("A path may not step out with `..`."));
    if (name != ".") missing.push_back(name);
    walked = walked.parent_path();
    found = files.info(walked, true);
  }

  auto canonical = files.canonical(walked);
  if (!canonical) return std::unexpected(fmt::format("{} is not reachable.", written));
  fs::path resolved = *canonical;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;

  // The home folder is made canonical like `resolved`; otherwise the two could spell the same
  // folder differently and the prefix would not match.
  fs::path appdata = canonical_or_same(files, computer.home_folder()) / "AppData";
  if (path_starts_with(resolved.native(), appdata.native()))
    return std::unexpected(
        status_text("never", fmt::format("{} is in ~/{}, which the agent never uses.", written, "AppData")));

  if (has_hidden_name(resolved) || has_hidden_mark(files, resolved))
    return std::unexpected(
        status_text("never", fmt::format("{} is a hidden file or folder, which the agent never uses.", written)));

  // The folders are compared as given, so they need to be in the same canonical form as
  // `resolved`. An empty list grants nothing.
  bool granted = false;
  for (const auto& folder : folders) {
    if (path_starts_with(resolved.native(), folder)) {
      granted = true;
      break;
    }
  }
  if (!granted)
    return std::unexpected(status_text(
        "not_granted", fmt::format("{} is outside the folders they granted you ({}). Ask them to add it in "
                                   "dovrik's Settings (This computer).",
                                   written, granted_list(computer, folders))));

  // Comes after the grant check, so a missing item outside the granted folders is answered as not
  // granted, not as missing.
  if (!missing.empty()) {
    // For ~/a.zip/b.txt the walk stops at the file a.zip with b.txt missing, and this answer is
    // given whether or not must_exist is set.
    if (found && found->is_file() && file_kind(walked.native()) == "zip")
      return std::unexpected(fmt::format(
          "{} is inside the archive {}: List it, Read an entry, or Copy the archive or an entry to a folder to "
          "unpack it. Nothing inside an archive is changed.",
          written, computer.display_path(canonical->native())));
    if (must_exist) return std::unexpected(fmt::format("{} does not exist.", written));
  }
  return resolved;
}

// True only for the home folder or a granted folder itself; an item inside one gives false.
bool is_in_granted_folders(const Computer& computer, const std::vector<std::string>& folders,
                           const fs::path& path) {
  fs::path home = canonical_or_same(*computer.platform().files, computer.home_folder());
  if (same_path(path.native(), home.native())) return true;
  for (const auto& folder : folders)
    if (same_path(path.native(), folder)) return true;
  return false;
}

bool is_under_appdata(const fs::path& home, const fs::path& path) {
  return path_starts_with(path.native(), (home / "AppData").native());
}

// Takes what follows the last dot of the last name, in lower case: Docs/Report.DOCX/ gives docx,
// a.tar.gz gives gz, and a name that ends in a dot gives an empty kind.
std::string file_kind(std::string_view path) {
  while (path.size() > 1 && is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // ".profile" has no extension; neither has ".." nor "."
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return base::lower_full(name.substr(dot + 1));
}

std::optional<GuardRefusal> open_guard(const Computer& computer, const fs::path& path) {
  // The kind is tested before the item is looked up, so a risky kind is answered as guarded even
  // where nothing exists at the path.
  if (is_risky_kind(file_kind(path.native())))
    return GuardRefusal{"Opening this kind of file runs, installs or unpacks something on this computer, so dovrik "
                        "does not open it.",
                        "guarded"};
  if (!computer.platform().files->info(path, true)) return GuardRefusal{"It is not reachable.", "failed"};
  return std::nullopt;
}

std::expected<std::string, GuardRefusal> check_file_name(std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  auto refuse = [] { return std::unexpected(GuardRefusal{std::string(kBadName), "failed"}); };
  if (trimmed.empty() || trimmed.front() == '.' || trimmed.back() == '.') return refuse();
  // Surrogate halves lie above 159 and match no case below, so a character written as two UTF-16
  // units passes.
  for (char16_t c : base::to_utf16(trimmed)) {
    if (is_control(c)) return refuse();
    switch (c) {
      case u'/': case u':': case u'\\': case u'<': case u'>': case u'"': case u'|': case u'?': case u'*':
        return refuse();
      default:
        break;
    }
  }
  return std::string(trimmed);
}

}  // namespace dovrik::computer::acts
