#pragma once
// Writing a file's whole content so that the file is at every moment wholly the old or wholly the new one.
// Every act and command that writes a file whole comes here for the sentences; the writing is the platform's.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

class SiblingRecords;

// Puts `bytes` in the place of the existing file `name` of `folder`: they are written into the file's sibling,
// which takes the permissions of `like` (the file itself, held open), put on the disk, and renamed over the file
// within the folder, whose entry is then put on the disk too. Nothing on success; otherwise the sentence that
// says why nothing was changed, and the file is as it was.
std::optional<std::string> replace_file_safely(platform::OpenFolder& folder, std::string_view name,
                                               std::string_view bytes, const platform::OpenFile* like,
                                               SiblingRecords* records = nullptr);
// Who may read a file the program writes for itself: whoever could before (a new file: as the system makes it),
// or this user alone, for what must stay private however the file was made before.
enum class Readers { as_before, owner_only };

// The same, failing with the system's error: for the program's own files.
std::error_code replace_file(platform::FileWrites& writes, const std::filesystem::path& path, std::string_view bytes,
                             Readers readers = Readers::as_before);

struct NewFileError {
  bool exists = false;   // something came to be at the path meanwhile; it was left alone
  std::string sentence;  // "Could not write it: {}" otherwise
};

// Makes the file `name` in `folder` with `bytes`, whole or not at all, and never over anything that is there.
std::expected<void, NewFileError> write_new_file(platform::OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, SiblingRecords* records = nullptr);

}  // namespace dovrik::computer::files
