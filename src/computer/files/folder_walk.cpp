#include "computer/files/folder_walk.h"

#include "computer/computer.h"

namespace dovrik::computer::files {

std::error_code walk_folder(const platform::FileInformation& files, const std::filesystem::path& folder,
                            const std::function<bool(const FolderEntry&)>& take) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return error;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    FolderEntry entry;
    entry.path = it->path();
    entry.name = entry.path.filename().string();
    auto info = files.info(entry.path, false);
    if (!info) continue;
    entry.info = *info;
    if (!take(entry)) break;
  }
  return {};
}

std::filesystem::path canonical_home(const Computer& computer) {
  std::filesystem::path home = computer.home_folder();
  auto canonical = computer.platform().files->canonical(home);
  return canonical ? *canonical : home;
}

}  // namespace dovrik::computer::files
