/*
 * Finds the first ZIP file on a typed path and cleans the names of entries inside it. The walk
 * goes down from the root and asks the disk about a prefix only when its name has the kind "zip".
 * What lies up to the archive is resolved as a member path; what follows stays plain text, ".."
 * included, until check_archive_entry_name judges it.
 */
#include "computer/archive/archive_paths.h"

#include "base/text.h"
#include "base/try.h"
#include "computer/computer.h"

namespace dovrik::computer::archive {

namespace fs = std::filesystem;

std::expected<std::optional<ArchivePath>, Refusal> split_archive_path(const Computer& computer,
                                                                      const std::vector<std::string>& folders,
                                                                      std::string_view text) {
  std::string_view written = base::trim_white_space(text);
  std::string home = computer.home_folder().string();
  if (home.empty()) home = "/";
  fs::path path(road::expand_home(written, home));
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;

  const platform::FileInformation& files = *computer.platform().files;
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty()) parts.push_back(part);
  fs::path built = path.root_path();
  std::size_t k = 0;
  bool found = false;
  for (; k < parts.size(); ++k) {
    built /= parts[k];
    // The name alone does not split the path: for /a/b.zip/c.zip/d, where b.zip is a folder and
    // c.zip a file, the archive is c.zip and the entry is "d".
    if (road::file_kind(built.native()) != "zip") continue;
    auto followed = files.info(built, true);
    if (!followed || !followed->is_file()) continue;
    auto itself = files.info(built, false);
    // A link to an archive is passed over too, hence the second look that does not follow it.
    if (!itself || itself->link) continue;
    found = true;
    break;
  }
  if (!found) return std::nullopt;

  DOVRIK_TRY(archive, road::resolve_member_item(computer, folders, built.native(), true));
  ArchivePath out{std::move(*archive), {}};
  for (std::size_t i = k + 1; i < parts.size(); ++i) {
    const std::string& name = parts[i].native();
    // ".." is kept, so that the later check refuses it.
    if (name == ".") continue;
    if (!out.entry.empty()) out.entry += '/';
    out.entry += base::utf8_lossy(name);
  }
  return out;
}

std::expected<std::string, Refusal> check_archive_entry_name(std::string_view entry) {
  std::string out;
  std::size_t start = 0;
  // Reaches one past the end, so empty text ends after one empty piece; "docs//a.txt/" becomes
  // "docs/a.txt".
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view piece = entry.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece.starts_with('.') || piece == "__MACOSX")
      return std::unexpected(road::Refusal(
          "never", "A hidden file or folder in an archive is never used, nor a path that steps out with `..`."));
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

}  // namespace dovrik::computer::archive
