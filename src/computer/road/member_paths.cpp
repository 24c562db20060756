#include "computer/road/member_paths.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer.h"
#include "computer/computer_files.h"
#include "computer/files/folder_walk.h"
#include "computer/path_text.h"
#include "computer/risky_kinds.h"
#include "platform/listing_types.h"

namespace dovrik::computer::road {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadName =
    "That name cannot be used \u2014 a name has no slash or colon in it, and does not begin with a dot.";

// Takes the next of the file system's own names off a path's text: "/" alone separates, "\\" is part of a name;
// "." and empty names (doubled or final separators) do not count.
std::optional<std::string_view> next_name(std::string_view& rest) {
  while (!rest.empty()) {
    std::size_t cut = rest.find('/');
    std::string_view name = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (!name.empty() && name != ".") return name;
  }
  return std::nullopt;
}

std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> out;
  std::string_view rest = path.native();
  while (auto name = next_name(rest)) out.emplace_back(*name);
  return out;
}

bool has_hidden_name(const fs::path& path) {
  for (const std::string& name : names_of(path))
    if (name.starts_with('.')) return true;
  return false;
}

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

std::string expand_home(std::string_view written, const std::string& home) {
  if (written == "~") return home;
  if (!written.starts_with("~/")) return std::string(written);
  // Joined as text, so that "~//x" stays under the home folder.
  std::string out = home;
  if (out.empty() || !is_path_separator(out.back())) out += '/';
  out += written.substr(2);
  return out;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || path.is_absolute() != folder.is_absolute()) return false;
  // Name by name without making any: every entry of a walk is asked this.
  std::string_view p = path.native(), f = folder.native();
  while (auto name = next_name(f))
    if (next_name(p) != name) return false;
  return true;
}

std::optional<Refusal> never_seen(const Computer& computer, const fs::path& path, std::string_view written) {
  if (is_under_appdata(files::canonical_home(computer), path))
    return Refusal("never", fmt::format("{} is in ~/{}, which the agent never uses.", written, "AppData"));
  if (has_hidden_name(path) || has_hidden_mark(*computer.platform().files, path))
    return Refusal("never", fmt::format("{} is a hidden file or folder, which the agent never uses.", written));
  return std::nullopt;
}

namespace {

// The canonical granted folder that holds `path`, the deepest when grants nest.
std::optional<fs::path> holding_grant(const Computer& computer, const std::vector<std::string>& folders,
                                      const fs::path& path) {
  std::optional<fs::path> best;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto canonical = computer.platform().files->canonical(folder);
    fs::path grant = canonical ? *canonical : fs::path(folder).lexically_normal();
    if (!is_within(path, grant)) continue;
    if (!best || names_of(grant).size() > names_of(*best).size()) best = std::move(grant);
  }
  return best;
}

}  // namespace

bool is_never_seen_entry(const Computer& computer, const std::vector<std::string>& folders,
                         const fs::path& canonical_home, const fs::path& entry, const platform::FileInfo& info) {
  std::string name = entry.filename().string();
  if (name.starts_with('.') || info.hidden || is_under_appdata(canonical_home, entry)) return true;
  const platform::FileInformation& files = *computer.platform().files;
  // Where the mark lies in the name, the listing has told it already; elsewhere it is looked up.
  if (!dynamic_cast<const platform::HiddenMarkInName*>(&files)) {
    auto marked = files.info(entry, false);
    if (marked && marked->hidden) return true;
  }
  if (!info.link) return false;
  auto target = files.canonical(entry);
  if (!target || !holding_grant(computer, folders, *target)) return true;
  return never_seen(computer, *target, {}).has_value();
}

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_member_file(const Computer& computer,
                                                                                       const MemberPath& item) {
  DOVRIK_TRY(grant, computer.platform().writes->open_folder(item.grant));
  return (*grant)->open_file(item.beneath);
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_member_folder(const Computer& computer,
                                                                                           const MemberPath& item,
                                                                                           bool make) {
  DOVRIK_TRY(grant, computer.platform().writes->open_folder(item.grant));
  if (item.beneath.empty()) return grant;
  if (make) return (*grant)->make_folders(item.beneath);
  return (*grant)->open_folder(item.beneath);
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_member_holder(const Computer& computer,
                                                                                           const MemberPath& item,
                                                                                           bool make) {
  if (item.beneath.empty()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  DOVRIK_TRY(grant, computer.platform().writes->open_folder(item.grant));
  fs::path holder = item.beneath.parent_path();
  if (make) return (*grant)->make_folders(holder);
  return (*grant)->open_folder(holder);
}

std::expected<HeldMemberFile, std::error_code> open_member_file_held(const Computer& computer, const MemberPath& item) {
  if (item.beneath.empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  DOVRIK_TRY(holder, open_member_holder(computer, item, false));
  DOVRIK_TRY(file, (*holder)->open_file(item.path.filename()));
  return HeldMemberFile{std::move(*holder), std::move(*file)};
}

std::expected<fs::path, Refusal> resolve_member_path(const Computer& computer,
                                                     const std::vector<std::string>& folders,
                                                     std::string_view text, bool must_exist) {
  DOVRIK_TRY(item, resolve_member_item(computer, folders, text, must_exist));
  return std::move(item->path);
}

std::expected<MemberPath, Refusal> resolve_member_item(const Computer& computer,
                                                       const std::vector<std::string>& folders,
                                                       std::string_view text, bool must_exist) {
  const platform::FileInformation& files = *computer.platform().files;
  std::string_view written = base::trim_white_space(text);
  if (written.empty())
    return std::unexpected(
        Refusal("No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."));

  std::string home = computer.home_folder().string();
  fs::path path(expand_home(written, home));
  if (!path.is_absolute())
    return std::unexpected(Refusal(
        fmt::format("{} is not a full path \u2014 write it from their home, like ~/Documents/\u2026", written)));
  // The system would read the text only up to the NUL, and so name another item.
  if (written.find('\0') != std::string_view::npos)
    return std::unexpected(Refusal(fmt::format("{} is not reachable.", written)));

  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty()) parts.push_back(part);
  fs::path walked = path.root_path();
  for (const fs::path& part : parts) walked /= part;

  // Up to the deepest item that exists; the names below it are kept, innermost first.
  std::vector<fs::path> missing;
  std::optional<platform::FileInfo> found = files.info(walked, true);
  for (std::size_t k = parts.size(); !found && k > 0; --k) {
    const fs::path& name = parts[k - 1];
    // Below an item that does not exist, ".." could only be taken as text, and would step out.
    if (name == "..") return std::unexpected(Refusal("A path may not step out with `..`."));
    if (name != ".") missing.push_back(name);
    walked = walked.parent_path();
    found = files.info(walked, true);
  }

  auto canonical = files.canonical(walked);
  if (!canonical) return std::unexpected(Refusal(fmt::format("{} is not reachable.", written)));
  fs::path resolved = *canonical;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;

  if (auto refusal = never_seen(computer, resolved, written)) return std::unexpected(std::move(*refusal));

  std::optional<fs::path> grant = holding_grant(computer, folders, resolved);
  if (!grant)
    return std::unexpected(Refusal(
        "not_granted", fmt::format("{} is outside the folders they granted you ({}). Ask them to add it in "
                                   "dovrik's Settings (This computer).",
                                   written, granted_list(computer, folders))));

  if (!missing.empty()) {
    if (found && found->is_file() && file_kind(walked.native()) == "zip")
      return std::unexpected(Refusal(fmt::format(
          "{} is inside the archive {}: List it, Read an entry, or Copy the archive or an entry to a folder to "
          "unpack it. Nothing inside an archive is changed.",
          written, computer.display_path(canonical->native()))));
    if (must_exist) return std::unexpected(Refusal(fmt::format("{} does not exist.", written)));
  }
  MemberPath out;
  out.beneath = resolved.lexically_relative(*grant);
  if (out.beneath == ".") out.beneath.clear();
  out.path = std::move(resolved);
  out.grant = std::move(*grant);
  out.exists = missing.empty();
  return out;
}

bool is_in_granted_folders(const Computer& computer, const std::vector<std::string>& folders,
                           const fs::path& path) {
  auto same = [&](const fs::path& folder) {
    return path.is_absolute() == folder.is_absolute() && names_of(path) == names_of(folder);
  };
  if (same(files::canonical_home(computer))) return true;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto canonical = computer.platform().files->canonical(folder);
    if (same(folder) || (canonical && same(*canonical))) return true;
  }
  return false;
}

bool is_under_appdata(const fs::path& home, const fs::path& path) { return is_within(path, home / "AppData"); }

std::string file_kind(std::string_view path) {
  while (path.size() > 1 && is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // ".profile" has no extension; neither has ".." nor "."
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return base::lower_full(name.substr(dot + 1));
}

bool is_picture_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 9> kinds = {"png", "jpg", "jpeg", "gif", "tif",
                                                            "tiff", "bmp", "webp", "heic"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::optional<Refusal> open_guard(const Computer& computer, const fs::path& path) {
  if (is_risky_kind(file_kind(path.native())))
    return Refusal("guarded",
                   "Opening this kind of file runs, installs or unpacks something on this computer, so dovrik does not "
                   "open it.");
  if (!computer.platform().files->info(path, true)) return Refusal("failed", "It is not reachable.");
  return std::nullopt;
}

std::expected<std::string, Refusal> check_file_name(std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  auto refuse = [] { return std::unexpected(Refusal("failed", kBadName)); };
  if (trimmed.empty() || trimmed.front() == '.' || trimmed.back() == '.') return refuse();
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

}  // namespace dovrik::computer::road
