#pragma once
// Writing a file's whole content so that the file is at every moment wholly the old or wholly the new one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

// Puts `bytes` in the place of the existing file at `path`: they are written into the file's sibling, which
// takes the file's permissions, and the sibling is renamed over the file. Nothing on success; otherwise the
// sentence that says why nothing was changed, and the file is as it was.
std::optional<std::string> replace_file_safely(platform::FileWrites& writes, const std::filesystem::path& path,
                                               std::string_view bytes);

struct NewFileError {
  bool exists = false;   // something came to be at the path meanwhile; it was left alone
  std::string sentence;  // "Could not write it: {}" otherwise
};

// Makes the file at `path` with `bytes`, whole or not at all, and never over anything that is there.
std::expected<void, NewFileError> write_new_file(platform::FileWrites& writes, const std::filesystem::path& path,
                                                 std::string_view bytes);

}  // namespace dovrik::computer::files
