/*
 * Walks a folder tree and records each entry as text under its relative path, so that two
 * snapshots can be compared as maps.
 */
#include "support/folder_snapshot.h"

#include "support/temp_home.h"

namespace dovrik::testing {

std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), root).string();
    // Asked first because is_directory follows links: a link to a folder would otherwise be
    // recorded as a folder.
    if (it->is_symlink())
      out[relative] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[relative] = "folder";
    else
      out[relative] = read_file(it->path());
  }
  return out;
}

}  // namespace dovrik::testing
