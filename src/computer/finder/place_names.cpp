/*
 * Turns workspace names into folder names, sorts file names into usable, ignored and disposable
 * ones, and clears away a folder no longer shown. Name checks work on decoded characters, and a
 * made folder name must pass the same `is_usable_name` that the pull applies to every part of a
 * listed path. The clean-up looks through the tree first and deletes afterwards, because one thing
 * worth keeping anywhere in it decides what may go.
 */
#include "computer/finder/place_names.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <unicode/utf8.h>

#include "base/text.h"
#include "base/unicode.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFolderName = 80;

// U8_NEXT moves `at` forward itself. Malformed bytes become U+FFFD, so decoding has no failure to
// report.
std::u32string decode(std::string_view utf8) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  for (int32_t at = 0; at < len;) {
    UChar32 c;
    U8_NEXT(s, at, len, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Code points that UTF-8 cannot carry, such as lone surrogates, are dropped.
std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    uint8_t buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

bool is_forbidden(char32_t c) {
  return c < 0x20 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' ||
         c == U'\\' || c == U'|';
}

bool is_alphanumeric(char32_t c) { return base::is_word_character(static_cast<std::int32_t>(c)); }

// Compared without regard to ASCII case: "com1" is a device stem, "COM10" is not, as it has five
// characters.
bool is_device_stem(std::string_view stem) {
  std::string upper(stem);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

bool is_litter(const std::string& lower) {
  return lower == "thumbs.db" || lower == ".ds_store" || lower == "desktop.ini";
}

bool is_lock_or_fork(std::string_view name) {
  return name.starts_with("~$") || name.starts_with(".~lock.") || name.starts_with("._");
}

}  // namespace

fs::path places_base_folder(const fs::path& home) { return home / "dovrik"; }

// "Q1: Plan/Draft." first becomes "Q1  Plan Draft.", then "Q1 Plan Draft." with single spaces, and
// ends as "Q1 Plan Draft".
std::string place_folder_name(std::string_view name) {
  std::u32string text = decode(name);
  for (char32_t& c : text)
    if (is_forbidden(c)) c = U' ';
  std::u32string joined;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined.push_back(U' ');
    joined += word;
    word.clear();
  };
  for (char32_t c : text) {
    if (base::is_white_space(static_cast<std::int32_t>(c))) flush();
    else word.push_back(c);
  }
  flush();
  // The limit counts code points, not bytes. The cut comes before the trimming because it can
  // itself leave a space or dot at the end.
  if (joined.size() > kMaxFolderName) joined.resize(kMaxFolderName);
  while (!joined.empty() && (joined.back() == U'.' || joined.back() == U' ')) joined.pop_back();
  std::string result = encode(joined);
  if (!result.empty() && is_usable_name(result)) return result;
  // Reached when nothing is left or the name is reserved: "CON" becomes "workspace CON", and an
  // empty name becomes "workspace" once the space at the end is trimmed.
  std::u32string kept;
  for (char32_t c : joined)
    if (is_alphanumeric(c)) kept.push_back(c);
  return std::string(base::trim_white_space("workspace " + encode(kept)));
}

bool is_usable_name(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  for (char32_t c : decode(name))
    if (is_forbidden(c)) return false;
  // The stem ends at the first dot, so "nul.tar.gz" is refused just like "nul".
  return !is_device_stem(name.substr(0, name.find('.')));
}

bool is_ignored_name(std::string_view name) {
  std::string lower = base::lower_full(name);
  if (is_litter(lower) || is_lock_or_fork(name) || lower.ends_with(".tmp")) return true;
  // "~draft" is ignored here but "~draft.txt" is not. The last test takes names of exactly eight
  // hex digits without an extension, such as "1A2B3C4D".
  if (name.starts_with("~") && name.find('.') == std::string_view::npos) return true;
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Narrower than `is_ignored_name`: a ".tmp" file or an eight-digit hex name is not synced, yet may
// be the member's work and must not be deleted.
bool is_disposable_name(std::string_view name) { return is_litter(base::lower_full(name)) || is_lock_or_fork(name); }

// The comparison is on the text alone, without looking at the disk. Whole components are compared,
// so "/a/bc" does not lie within "/a/b", and ".." is resolved first, so "/a/b/../c" does not
// either.
bool lies_within(const fs::path& path, const fs::path& base) {
  fs::path p = path.lexically_normal();
  fs::path b = base.lexically_normal();
  if (b.empty() || p.is_absolute() != b.is_absolute()) return false;
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // the empty last part of a folder written with a final "/"
    while (pi != p.end() && pi->empty()) ++pi;
    if (pi == p.end() || *pi != *bi) return false;
    ++pi;
  }
  return true;
}

void clean_place_folder(const fs::path& base, const fs::path& folder, const SyncedPlaceholder& synced) {
  if (folder.empty() || !lies_within(folder, base)) return;
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return;  // nothing there, or a link or file that is not ours to clear

  // Turns true for anything that must be kept. The walk goes on after that, since the litter in
  // the remaining folders is still to be collected.
  bool members = false;
  std::vector<fs::path> disposable;
  std::vector<fs::path> to_visit{folder};
  while (!to_visit.empty()) {
    fs::path dir = std::move(to_visit.back());
    to_visit.pop_back();
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be read may hold anything.
    if (ec) {
      members = true;
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        members = true;
        break;
      }
      // Without a `synced` function, every regular file that is not disposable counts as the
      // member's.
      const fs::path& entry = it->path();
      std::error_code entry_ec;
      auto entry_status = fs::symlink_status(entry, entry_ec);
      if (entry_ec) members = true;
      else if (fs::is_directory(entry_status)) to_visit.push_back(entry);
      else if (fs::is_symlink(entry_status)) members = true;  // never followed: the member made it
      else if (is_disposable_name(entry.filename().string())) disposable.push_back(entry);
      else if (!(fs::is_regular_file(entry_status) && synced && synced(entry))) members = true;
    }
  }
  if (members) {
    for (const fs::path& file : disposable) fs::remove(file, ec);
    return;
  }
  fs::remove_all(folder, ec);
  fs::remove(base, ec);  // only when empty
}

// The place file goes only once the folder is really gone, which includes a folder that was
// missing from the start. An empty `folder` is ruled out first, because looking up an empty path
// also reports that nothing is found.
void clean_place(const fs::path& base, const fs::path& folder, const SyncedPlaceholder& synced,
                 const std::optional<fs::path>& place_file) {
  clean_place_folder(base, folder, synced);
  std::error_code ec;
  if (place_file && !folder.empty() && fs::symlink_status(folder, ec).type() == fs::file_type::not_found)
    fs::remove(*place_file, ec);
}

}  // namespace dovrik::computer::finder
