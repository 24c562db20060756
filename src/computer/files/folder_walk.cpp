/*
 * Turns what an open folder lists into FolderEntry values, joining each name to the folder's path.
 * Both public functions share one walk and differ only in how much each entry's info must tell.
 */
#include "computer/files/folder_walk.h"

#include "platform/listing_types.h"

namespace dovrik::computer::files {
namespace {

using Take = std::function<bool(const FolderEntry&)>;

std::error_code walk(const platform::OpenFolder& folder, bool types_only, const Take& take) {
  auto each = [&](std::string_view name, const platform::FileInfo& info) {
    FolderEntry entry;
    entry.name = std::string(name);
    entry.path = folder.path() / entry.name;
    entry.info = info;
    return take(entry);
  };
  // A folder whose class also offers TypedListing can list types alone; for another the cast gives
  // null and the full listing is used.
  if (types_only)
    if (auto* typed = dynamic_cast<const platform::TypedListing*>(&folder)) return typed->list_types(each);
  return folder.list(each);
}

}  // namespace

std::error_code walk_folder(const platform::OpenFolder& folder, const Take& take) { return walk(folder, false, take); }

std::error_code walk_folder_types(const platform::OpenFolder& folder, const Take& take) {
  return walk(folder, true, take);
}

}  // namespace dovrik::computer::files
