/*
 * Reads or copies a file in pieces at explicit offsets, until the size told at the start is
 * reached or a read gives 0 bytes.
 */
#include "platform/file_writes.h"

#include <algorithm>
#include <vector>

#include "base/try.h"

namespace dovrik::platform {

std::expected<std::size_t, std::error_code> NewFile::copy_from(const OpenFile& from, std::uint64_t offset,
                                                               std::size_t length) {
  // Kept per thread: a fresh megabyte for each of thousands of small files costs more in page faults than the copy.
  thread_local std::vector<char> buffer(1 << 20);
  // A 3 MiB request moves at most 1 MiB here, so the caller must advance by the returned count and
  // ask again.
  auto n = from.read_at(offset, std::span<char>(buffer.data(), std::min(length, buffer.size())));
  if (!n || *n == 0) return n;
  if (std::error_code error = write_at(offset, std::string_view(buffer.data(), *n))) return std::unexpected(error);
  return *n;
}

std::expected<std::string, std::error_code> read_whole(const OpenFile& file, std::uint64_t limit) {
  DOVRIK_TRY(info, file.info());
  // Checked before the string is allocated; a size equal to the limit passes.
  if (info->size > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  std::size_t at = 0;
  while (at < bytes.size()) {
    DOVRIK_TRY(n, file.read_at(at, std::span<char>(bytes.data() + at, bytes.size() - at)));
    if (*n == 0) break;
    at += *n;
  }
  // Cuts off the zero bytes left unfilled when the file shrank meanwhile.
  bytes.resize(at);
  return bytes;
}

std::error_code copy_whole(const OpenFile& from, NewFile& into) {
  auto info = from.info();
  if (!info) return info.error();
  for (std::uint64_t at = 0; at < info->size;) {
    auto n = into.copy_from(from, at, static_cast<std::size_t>(std::min<std::uint64_t>(info->size - at, 1u << 30)));
    if (!n) return n.error();
    // A source that shrank meanwhile ends the copy without an error, so success can mean fewer
    // bytes than first told.
    if (*n == 0) break;
    at += *n;
  }
  return {};
}

}  // namespace dovrik::platform
