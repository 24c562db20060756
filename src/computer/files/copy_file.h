#pragma once
// A copy of one file that never replaces anything and is only put in place when it arrived whole.
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "platform/file_writes.h"

namespace dovrik::computer::files {

struct CopiedFile {
  base::Json before;  // the original's file facts, taken before the copy
  base::Json after;   // the copy's
};

struct CopyFailure {
  enum Kind { exists, failed, not_whole } kind = failed;
  std::string text;  // the system's error text of a failure
};

// Copies the file `from` to `to`, where nothing may be. The copy is made in the sibling of `to`, checked
// against the original's digest (or size, beyond the digest limit) and renamed to `to` only while nothing is
// there; a copy that failed or did not arrive whole is removed.
std::expected<CopiedFile, CopyFailure> copy_file_new(platform::FileWrites& writes, const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

}  // namespace dovrik::computer::files
