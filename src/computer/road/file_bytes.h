#pragma once
// A regular file's whole content read into memory, up to a limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"

namespace dovrik::computer::road {

// Fails with the system's error; a pipe or device, which could be waited on without end, with
// operation_not_supported; a file longer than `limit` with file_too_large.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::uint64_t limit = UINT64_MAX);

// The `sha256` text of a file's facts; none for a folder or a file too large to hash.
std::optional<std::string> facts_digest(const base::Json& facts);

}  // namespace dovrik::computer::road
