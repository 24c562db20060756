/*
 * Runs file operations on the backing folder and keeps what the kernel has cached of the mount in
 * step with them. Changes are made through backing_, then changed() turns the name into its path
 * inside the mount and has the mount drop what is cached for it. Names that go away are also
 * reported with taken_away(). Reads consult the placeholder mark, so a dehydrated file is not
 * mistaken for what its backing file holds. Folders opened from here are wrapped with the same
 * mount_ and shared_, so this holds at every depth.
 */
#include "platform/host/cloud_folder.h"

#include <fcntl.h>

#include <mutex>

#include "platform/host/cloud_store.h"
#include "platform/host/file_writes.h"

namespace dovrik::platform::host {

using namespace cloud;

namespace {

std::size_t parts_of(const std::filesystem::path& relative) {
  std::size_t n = 0;
  for (const auto& part : relative)
    if (!part.empty() && part != ".") ++n;
  return n;
}

}  // namespace

CloudFolder::CloudFolder(std::unique_ptr<OpenFolder> backing, std::string relative, std::shared_ptr<CloudMount> mount,
                         std::shared_ptr<CloudShared> shared)
    : backing_(std::move(backing)), relative_(std::move(relative)), mount_(std::move(mount)),
      shared_(std::move(shared)) {}

// With relative_ "docs", "./a/b" gives "docs/a/b". At the top, where relative_ is empty, it gives
// "a/b" without a leading slash.
std::string CloudFolder::inside(const std::filesystem::path& relative) const {
  std::string out = relative_;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part.native();
  }
  return out;
}

std::unique_ptr<OpenFolder> CloudFolder::wrap(std::unique_ptr<OpenFolder> folder,
                                              const std::filesystem::path& relative) const {
  return std::make_unique<CloudFolder>(std::move(folder), inside(relative), mount_, shared_);
}

FileInfo CloudFolder::as_shown(std::string_view name, FileInfo info) const {
  // Folders and links keep their own facts, which also spares them the attribute read.
  if (!info.is_file() || info.link) return info;
  if (auto mark = read_mark_at(descriptor_of(backing_.get()), std::string(name).c_str()); mark && mark->dehydrated)
    info.size = mark->size;
  return info;
}

void CloudFolder::changed(const std::filesystem::path& relative) const {
  // The count of parts is the distance up to this folder: with relative_ "docs" and "a/b" it is 2,
  // so "docs/a/b", "docs/a" and "docs" are dropped.
  mount_->invalidate(inside(relative), parts_of(relative));
}

std::expected<std::unique_ptr<OpenFile>, std::error_code> CloudFolder::open_file(
    const std::filesystem::path& relative) const {
  // Opened before the mark is read, so the mark belongs to the very file handed back, even if the
  // name is given to another file meanwhile.
  auto file = backing_->open_file(relative);
  if (!file) return file;
  // Its data is on the server: what the backing file holds is not the file.
  if (auto mark = read_mark(descriptor_of(file->get())); mark && mark->dehydrated)
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  return file;
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> CloudFolder::open_folder(
    const std::filesystem::path& relative) const {
  auto folder = backing_->open_folder(relative);
  if (!folder) return folder;
  return wrap(std::move(*folder), relative);
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> CloudFolder::make_folders(
    const std::filesystem::path& relative) {
  auto folder = backing_->make_folders(relative);
  if (!folder) return folder;
  // Any folder along the path may be new, and changed() reaches each of them as well as this one.
  changed(relative);
  return wrap(std::move(*folder), relative);
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> CloudFolder::make_folder(std::string_view name) {
  auto folder = backing_->make_folder(name);
  if (!folder) return folder;
  changed(name);
  return wrap(std::move(*folder), name);
}

std::expected<FileInfo, std::error_code> CloudFolder::entry_info(std::string_view name) const {
  auto info = backing_->entry_info(name);
  if (!info) return info;
  return as_shown(name, *info);
}

std::error_code CloudFolder::list(const std::function<bool(std::string_view name, const FileInfo& info)>& take) const {
  return backing_->list([&](std::string_view name, const FileInfo& info) { return take(name, as_shown(name, info)); });
}

std::expected<std::unique_ptr<NewFile>, std::error_code> CloudFolder::create_new(std::string_view name,
                                                                                 const OpenFile* like) {
  auto file = backing_->create_new(name, like);
  if (!file) return file;
  // What a file made like another takes of it is the member's, not what the service knew of the other one.
  if (like != nullptr) remove_marks(descriptor_of(file->get()));
  changed(name);
  return file;
}

std::expected<std::uint64_t, std::error_code> CloudFolder::append(std::string_view name, std::string_view bytes) {
  // What is added has not been sent, as when it is written through the folder.
  if (auto item = open_beneath(descriptor_of(backing_.get()), name, O_PATH)) {
    // Held from the read to the write, so that a mark changed elsewhere under the same lock is not
    // overwritten with an old copy.
    std::lock_guard lock(shared_->marks);
    if (auto mark = read_mark(item->get()); mark && mark->in_sync) {
      // This must come before the bytes are added: the folder watch takes data written to an item
      // still marked in sync for the service's own and reports no change.
      mark->in_sync = false;
      write_mark(item->get(), *mark);
    }
  }
  auto size = backing_->append(name, bytes);
  changed(name);
  return size;
}

std::error_code CloudFolder::rename_no_replace(std::string_view from, OpenFolder& into, std::string_view to) {
  auto error = backing_->rename_no_replace(from, into, to);
  if (error) return error;
  // Only after the rename succeeded; on an error the old name is still valid and nothing is
  // reported.
  mount_->taken_away(inside(from));
  changed(from);
  // The target folder has its own relative path, so it has to report the new name itself: moving
  // "a" from "docs" to "b" in "old" drops "docs/a" and "docs" here, then "old/b" and "old" there.
  if (auto* cloud = dynamic_cast<CloudFolder*>(&into); cloud != nullptr && cloud->mount_ == mount_) cloud->changed(to);
  return {};
}

std::error_code CloudFolder::rename_over(std::string_view from, std::string_view to) {
  auto error = backing_->rename_over(from, to);
  if (error) return error;
  mount_->taken_away(inside(from));
  changed(from);
  // The target name still exists but now stands for another item, so its cached facts are dropped
  // without calling it taken away.
  changed(to);
  return {};
}

std::error_code CloudFolder::remove(std::string_view name) {
  auto error = backing_->remove(name);
  if (error) return error;
  mount_->taken_away(inside(name));
  changed(name);
  return {};
}

}  // namespace dovrik::platform::host
