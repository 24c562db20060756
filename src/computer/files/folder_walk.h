#pragma once
// Reading what a folder holds, for the listings and the folder copy.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/file_info.h"
#include "platform/file_writes.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::files {

struct FolderEntry {
  std::string name;
  std::filesystem::path path;
  platform::FileInfo info;  // of the entry itself, links not followed
};

// Hands each entry of the open `folder` to `take` in the system's order, passing over entries that cannot be
// read, until `take` gives false. Fails with the system's error when the folder cannot be read.
std::error_code walk_folder(const platform::OpenFolder& folder, const std::function<bool(const FolderEntry&)>& take);
// The same, each entry's info telling only its type, link and hidden mark where the folder's listing tells them
// (see platform::TypedListing), and all of it where not.
std::error_code walk_folder_types(const platform::OpenFolder& folder,
                                  const std::function<bool(const FolderEntry&)>& take);

}  // namespace dovrik::computer::files
