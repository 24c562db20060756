#pragma once
// A regular file's whole content read into memory, up to a limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::road {

struct MemberPath;

// A member's file read whole for a library that takes its bytes: opened once beneath its grant (see
// open_member_file: errc::is_a_directory, errc::operation_not_supported for a pipe or a device, a link in the way),
// its facts taken from that descriptor, then its bytes; errc::file_too_large beyond `limit`. The caller tells a
// file that changed between the two by `facts_digest(facts) != sha256 of bytes`.
struct MemberBytes {
  base::Json facts;
  std::string bytes;
};
std::expected<MemberBytes, std::error_code> read_member_bytes(const Computer& computer, const MemberPath& item,
                                                              std::uint64_t limit);

// The `sha256` text of a file's facts; none for a folder or a file too large to hash.
std::optional<std::string> facts_digest(const base::Json& facts);

}  // namespace dovrik::computer::road
