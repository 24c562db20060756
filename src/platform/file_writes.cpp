#include "platform/file_writes.h"

#include <algorithm>
#include <vector>

namespace dovrik::platform {

std::expected<std::size_t, std::error_code> NewFile::copy_from(const OpenFile& from, std::uint64_t offset,
                                                               std::size_t length) {
  // Kept per thread: a fresh megabyte for each of thousands of small files costs more in page faults than the copy.
  thread_local std::vector<char> buffer(1 << 20);
  auto n = from.read_at(offset, std::span<char>(buffer.data(), std::min(length, buffer.size())));
  if (!n || *n == 0) return n;
  if (std::error_code error = write_at(offset, std::string_view(buffer.data(), *n))) return std::unexpected(error);
  return *n;
}

}  // namespace dovrik::platform
