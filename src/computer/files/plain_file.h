#pragma once
// Reading a whole file the program keeps (settings, records) without ever waiting on a pipe or a device.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

// The bytes of the plain file at `path` (links resolved first), opened by its descriptor and checked: errc::operation_not_supported for a pipe, a device or anything else that is not a plain file,
// errc::file_too_large beyond `limit` bytes.
std::expected<std::string, std::error_code> read_plain_file(platform::FileWrites& writes,
                                                            const std::filesystem::path& path,
                                                            std::uint64_t limit = 64u << 20);
// The bytes of a file held open, the same way.
std::expected<std::string, std::error_code> read_open_file(const platform::OpenFile& file,
                                                           std::uint64_t limit = 64u << 20);

}  // namespace dovrik::computer::files
