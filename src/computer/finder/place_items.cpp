/*
 * Every operation starts from the one folder handle opened in `open` and kept in `root_`. A
 * workspace path is split into the folder that holds the item and the item's last name, and the
 * work is then done by name inside that folder. Looking, moving and removing turn failures into
 * none or false, while `list` and `read` hand the error code back.
 */
#include "computer/finder/place_items.h"

#include "base/try.h"
#include "platform/file_writes.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;

std::expected<PlaceItems, base::Refusal> PlaceItems::open(platform::CloudFiles& cloud, const fs::path& folder) {
  auto root = cloud.open_folder(folder);
  if (!root) return std::unexpected(base::Refusal("its folder is not there"));
  return PlaceItems(std::move(*root));
}

// "a/b/c.txt" gives the folder "a/b" and the name "c.txt"; a path without "/" gives an empty
// parent, which stands for the place's folder and so is opened even when `make` is set.
std::expected<PlaceItems::Holder, std::error_code> PlaceItems::holder(std::string_view path, bool make) const {
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  fs::path parent(std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)));
  DOVRIK_TRY(folder, make && !parent.empty() ? root_->make_folders(parent) : root_->open_folder(parent));
  return Holder{std::move(*folder), std::move(name)};
}

std::optional<platform::FileInfo> PlaceItems::info(std::string_view path) const {
  auto at = holder(path, false);
  if (!at) return std::nullopt;
  auto info = at->folder->entry_info(at->name);
  if (!info) return std::nullopt;
  return *info;
}

// The first entry ends the listing. A listing that fails counts as not empty, so the pull does not
// drop its tag over a folder it could not read.
bool PlaceItems::empty() const {
  bool any = false;
  auto error = root_->list([&](std::string_view, const platform::FileInfo&) {
    any = true;
    return false;
  });
  return !error && !any;
}

std::error_code PlaceItems::list(std::string_view path,
                                 const std::function<bool(std::string_view name, const platform::FileInfo& info)>& take)
    const {
  auto folder = root_->open_folder(fs::path(std::string(path)));
  if (!folder) return folder.error();
  return (*folder)->list(take);
}

std::expected<std::string, std::error_code> PlaceItems::read(std::string_view path, std::uint64_t limit) const {
  DOVRIK_TRY(at, holder(path, false));
  DOVRIK_TRY(file, at->folder->open_file(at->name));
  return platform::read_whole(**file, limit);
}

bool PlaceItems::make_folders(std::string_view path) {
  return root_->make_folders(fs::path(std::string(path))).has_value();
}

// The folders on the way to `to` are made before the rename and stay when it then fails.
bool PlaceItems::move(std::string_view from, std::string_view to) {
  auto source = holder(from, false);
  auto target = holder(to, true);
  if (!source || !target) return false;
  return !source->folder->rename_no_replace(source->name, *target->folder, target->name);
}

bool PlaceItems::remove(std::string_view path) {
  auto at = holder(path, false);
  return at && !at->folder->remove(at->name);
}

bool place_item_there(platform::CloudFiles* cloud, const fs::path& path) {
  std::error_code ec;
  if (cloud == nullptr) return fs::exists(fs::symlink_status(path, ec));
  auto folder = cloud->open_folder(path.parent_path());
  return folder && (*folder)->entry_info(path.filename().string()).has_value();
}

}  // namespace dovrik::computer::finder
