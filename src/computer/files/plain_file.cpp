#include "computer/files/plain_file.h"

#include <span>

#include "computer/files/sibling_file.h"

namespace dovrik::computer::files {

std::expected<std::string, std::error_code> read_plain_file(platform::FileWrites& writes,
                                                            const std::filesystem::path& path, std::uint64_t limit) {
  // The program's own files may be links (a member's synced settings); where they lead is read.
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);
  auto folder = open_holder(writes, real);
  if (!folder) return std::unexpected(folder.error());
  auto file = (*folder)->open_file(real.filename());
  if (!file) return std::unexpected(file.error());
  return read_open_file(**file, limit);
}

std::expected<std::string, std::error_code> read_open_file(const platform::OpenFile& file, std::uint64_t limit) {
  auto info = file.info();
  if (!info) return std::unexpected(info.error());
  if (info->size > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto n = file.read_at(at, std::span<char>(bytes.data() + at, bytes.size() - at));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    at += *n;
  }
  bytes.resize(at);
  return bytes;
}

}  // namespace dovrik::computer::files
