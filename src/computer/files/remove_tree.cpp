/*
 * Removes an entry depth-first: a folder's contents go before the folder itself, by recursion
 * through the opened folder.
 */
#include "computer/files/remove_tree.h"

#include <string>
#include <vector>

namespace dovrik::computer::files {

std::error_code remove_tree(platform::OpenFolder& holder, std::string_view name) {
  auto info = holder.entry_info(name);
  if (!info) return info.error();
  if (info->is_folder() && !info->link) {
    auto folder = holder.open_folder(std::string(name));
    if (!folder) return folder.error();
    // The names are gathered first, so nothing is removed while the listing is still running.
    std::vector<std::string> names;
    std::error_code error = (*folder)->list([&](std::string_view entry, const platform::FileInfo&) {
      names.emplace_back(entry);
      return true;
    });
    if (error) return error;
    std::error_code first;
    for (const auto& entry : names)
      if (std::error_code e = remove_tree(**folder, entry); e && !first) first = e;
    if (first) return first;
  }
  return holder.remove(name);
}

}  // namespace dovrik::computer::files
