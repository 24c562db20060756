/*
 * Looks up a path by name: what stands there, through stat or lstat and the shared info_of, and
 * its real path, through realpath.
 */
#include "platform/host/file_info.h"
#include "platform/host/file_writes.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace dovrik::platform::host {
namespace {

// A path holding a NUL would be cut short by the system calls and name another item.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

std::optional<FileInfo> HostFileInformation::info(const std::filesystem::path& path, bool follow_links) const {
  if (path.empty() || has_nul(path)) return std::nullopt;
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  // The name is that of the path asked about, even when a link was followed: ".cfg" linking to
  // "data" still counts as hidden.
  return info_of(st, path.filename().native());
}

std::expected<std::filesystem::path, std::error_code> HostFileInformation::canonical(
    const std::filesystem::path& path) const {
  if (path.empty() || has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(std::error_code(errno, std::generic_category()));
  return std::filesystem::path(resolved.get());
}

}  // namespace dovrik::platform::host
