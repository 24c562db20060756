/*
 * Turns the text a member gave as a program's source into an https address or a file, and a
 * fetched file into an installer ready to check. parse_program_source decides the kind; source_key
 * then names the source, and download_folder derives its cache folder from that key. Once the
 * bytes are there, build_fetched_program records their digest, tells the installer's kind from its
 * first bytes and gives it a fitting extension. Refusals come back as values for the act to answer
 * with.
 */
#include "computer/programs/program_sources.h"

#include <fstream>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::programs {
namespace {

namespace fs = std::filesystem;

// C:\... , \\server\share\... or \\?\...: the full forms of the other system, which this one resolves too.
bool is_windows_full_path(std::string_view text) {
  // A drive letter needs its separator: "C:\x" and "C:/x" pass, while "C:x", which depends on a
  // current folder, does not. The cast matters because isalpha is undefined for negative char
  // values.
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
      (text[2] == '\\' || text[2] == '/'))
    return true;
  return text.starts_with("\\\\");
}

// A file inside the programs cache is dovrik's own download, so the member is pointed to
// downloading it themselves; any other file is theirs, and they are told where it stays.
road::Refusal install_refusal_text(const Computer& computer, const fs::path& file, std::string_view reason) {
  std::string fate = road::is_within(file, programs_cache_folder(computer))
                         ? std::string("They can download it themselves if they trust it")
                         : fmt::format("The file stays at {}", computer.display_path(file.string()));
  return road::Refusal(
      "never", fmt::format("Nothing was installed: {}, so dovrik does not place it. {}. Say so in a line.", reason, fate));
}

}  // namespace

std::expected<ProgramSource, road::Refusal> parse_program_source(const Computer& computer,
                                                                 const std::vector<std::string>& folders,
                                                                 std::string_view text) {
  std::string trimmed(base::trim_white_space(text));
  std::string lower = base::ascii_lower(trimmed);
  if (lower.starts_with("brew:") || lower.starts_with("cask:"))
    return std::unexpected(road::Refusal(
        "no_means", "Nothing was installed: Homebrew is a Mac's; on a PC a program comes from its maker's https:// download."));
  if (lower.size() > 8 && lower.starts_with("https://")) return HttpsSource{trimmed};
  if (lower.starts_with("http://"))
    return std::unexpected(road::Refusal("no_means", "Nothing was installed: a program is fetched over https only."));
  if (!trimmed.empty() && (trimmed.starts_with('~') || trimmed.starts_with('/') || is_windows_full_path(trimmed))) {
    DOVRIK_TRY(item, road::resolve_member_item(computer, folders, trimmed, true));
    // A pipe or a device named like an installer is refused before anything reads it, which would wait for ever.
    if (auto open = road::open_member_file(computer, *item); !open) {
      const std::string name = item->path.filename().string();
      if (open.error() == std::errc::operation_not_supported)
        return std::unexpected(road::Refusal(
            fmt::format("Nothing was installed: {} is not a plain file (a pipe or a device), so it is not read.", name)));
      return std::unexpected(
          road::Refusal(fmt::format("Nothing was installed: {} could not be read ({}).", name, open.error().message())));
    }
    return FileSource{item->path};
  }
  return std::unexpected(road::Refusal(
      "no_means", "Nothing was installed: it comes from its maker's https:// download, a file ~/\u2026 on their "
                  "computer, or brew:name or cask:name."));
}

// Empty when the file cannot be read; callers must not take that for a digest.
std::string file_sha256(const fs::path& path) {
  auto digest = base::sha256_file(path);
  return digest ? digest->sha256 : std::string();
}

// Two sendings share one fetch only when this text is equal, so addresses that differ in a single
// character are separate works with separate folders.
std::string source_key(const ProgramSource& source) {
  if (const auto* https = std::get_if<HttpsSource>(&source)) return https->url;
  return base::utf8_lossy(std::get<FileSource>(source).path.string());
}

// Keeps the host and any port: after the scheme, "me@Maker:8443/get?v=2" becomes "maker:8443". The
// path is cut off before the '@' is looked for, or an '@' in the path would be taken for the end
// of a user name.
std::string site_of(std::string_view url) {
  std::size_t at = url.find("://");
  if (at == std::string_view::npos) return {};
  std::string_view rest = url.substr(at + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t user = rest.rfind('@'); user != std::string_view::npos) rest = rest.substr(user + 1);
  return base::lower_full(rest);
}

fs::path programs_cache_folder(const Computer& computer) {
  auto local = computer.platform().folders->local_app_data();
  fs::path base = local ? *local : computer.home_folder() / ".local" / "share";
  return base / "com.dovrik.desktop" / "programs";
}

// Hashing gives the same key the same folder each time and keeps the slashes and colons of an
// address out of the path. fetch_program empties this folder before each fetch.
fs::path download_folder(const Computer& computer, std::string_view key) {
  return programs_cache_folder(computer) / base::sha256_hex(key).substr(0, 24);
}

std::expected<FetchedProgram, road::Refusal> build_fetched_program(const Computer& computer, const fs::path& file,
                                                                   const fs::path& folder, std::string from,
                                                                   std::string site) {
  std::string sha = file_sha256(file);
  // open_installer rebuilds this "0:" and 40-digit form to compare it, so the two must change
  // together.
  FetchedProgram fetched{file, "0:" + sha.substr(0, 40), std::move(from), std::move(site), folder, file};
  std::string head(8, '\0');
  std::size_t got = 0;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      in.read(head.data(), 8);
      // A file shorter than 8 bytes fails the read, yet gcount still tells how many came; the
      // tests below need that count, as the rest of the buffer is only filler.
      got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    }
  }
  std::string ext;
  if (got >= 2 && head.starts_with("MZ")) ext = "exe";
  else if (got == 8 && head == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) ext = "msi";
  else
    return std::unexpected(install_refusal_text(
        computer, file, "on a PC dovrik runs a program's own signed installer (.exe or .msi), and this is not one"));

  // An installer that has its kind's extension is used where it lies, a member's own file as well.
  if (base::equal_ignoring_ascii_case(road::file_kind(file.filename().string()), ext)) return fetched;
  // A download named "download" that begins with "MZ" becomes "download.exe" in the same folder.
  fs::path named = folder / ("download." + ext);
  std::error_code error;
  if (road::is_within(file, folder)) {
    fs::rename(file, named, error);
  } else {
    // The member's own file stays where it lies; the cache gets a copy under its kind's name.
    fs::copy_file(file, named, fs::copy_options::overwrite_existing, error);
    // The copy is hashed again, so that it is used only if it holds the bytes `doc` was made from.
    if (!error && file_sha256(named) != sha) error = std::make_error_code(std::errc::io_error);
  }
  // After a failed rename or copy the fetch still succeeds, with the installer left under its
  // first path.
  if (!error) fetched.installer = named;
  return fetched;
}

}  // namespace dovrik::computer::programs
