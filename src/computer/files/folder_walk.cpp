#include "computer/files/folder_walk.h"

namespace dovrik::computer::files {

std::error_code walk_folder(const platform::OpenFolder& folder, const std::function<bool(const FolderEntry&)>& take) {
  return folder.list([&](std::string_view name, const platform::FileInfo& info) {
    FolderEntry entry;
    entry.name = std::string(name);
    entry.path = folder.path() / entry.name;
    entry.info = info;
    return take(entry);
  });
}

}  // namespace dovrik::computer::files
