#pragma once
// Where a program comes from, and its installer, once fetched, read for what it is.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "computer/road/answers.h"
#include "computer/works/fetched_program.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::programs {

struct HttpsSource {
  std::string url;
};
struct FileSource {
  std::filesystem::path path;
};
using ProgramSource = std::variant<HttpsSource, FileSource>;

std::expected<ProgramSource, road::Refusal> parse_program_source(const Computer& computer,
                                                                 const std::vector<std::string>& folders,
                                                                 std::string_view text);
std::string source_key(const ProgramSource& source);
// The host of a URL, lower-cased, without a user name; empty when it has none.
std::string site_of(std::string_view url);

// The lower-case hex SHA-256 of the file's bytes; empty when it cannot be opened.
std::string file_sha256(const std::filesystem::path& path);

// The local data folder's com.dovrik.desktop/programs.
std::filesystem::path programs_cache_folder(const Computer& computer);
// One folder per source, named by 24 hex digits of the SHA-256 of its key.
std::filesystem::path download_folder(const Computer& computer, std::string_view key);

// The digest, the kind by the first bytes (.exe or .msi) and the installer's name. A file that has its kind's
// extension is the installer where it lies; a member's own file without it is copied into `folder` under its
// kind's name, never moved away from where it lies.
std::expected<FetchedProgram, road::Refusal> build_fetched_program(const Computer& computer,
                                                                   const std::filesystem::path& file,
                                                                   const std::filesystem::path& folder,
                                                                   std::string from, std::string site);

}  // namespace dovrik::computer::programs
