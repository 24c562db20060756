#pragma once
// A folder of a connected cloud folder as the program itself reaches it: in the private backing folder, by
// descriptors that never pass through the FUSE mount the program serves. What it changes is told to the mount,
// so that the member's programs see it at once.
#include <memory>
#include <string>

#include "platform/file_writes.h"
#include "platform/host/cloud_files_mount.h"

namespace dovrik::platform::host {

class CloudFolder final : public OpenFolder {
 public:
  // `backing` is this machine's folder at `relative` below the backing folder of `mount`.
  CloudFolder(std::unique_ptr<OpenFolder> backing, std::string relative, std::shared_ptr<CloudMount> mount,
              std::shared_ptr<CloudShared> shared);

  const std::filesystem::path& path() const override { return backing_->path(); }
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
      const std::filesystem::path& relative) const override;
  std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& relative) const override;
  std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folders(
      const std::filesystem::path& relative) override;
  std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folder(std::string_view name) override;
  std::expected<FileInfo, std::error_code> entry_info(std::string_view name) const override;
  std::error_code list(const std::function<bool(std::string_view name, const FileInfo& info)>& take) const override;
  std::expected<std::unique_ptr<NewFile>, std::error_code> create_new(std::string_view name,
                                                                      const OpenFile* like) override;
  std::expected<std::uint64_t, std::error_code> append(std::string_view name, std::string_view bytes) override;
  std::error_code rename_no_replace(std::string_view from, OpenFolder& into, std::string_view to) override;
  std::error_code rename_over(std::string_view from, std::string_view to) override;
  std::error_code remove(std::string_view name) override;
  std::optional<std::uint64_t> free_bytes() const override { return backing_->free_bytes(); }
  std::error_code flush() override { return backing_->flush(); }
  std::error_code sync_file_system() override { return backing_->sync_file_system(); }
  OpenFolder& underlying() override { return backing_->underlying(); }

 private:
  // The relative path of `relative` below this folder, inside the mount.
  std::string inside(const std::filesystem::path& relative) const;
  std::unique_ptr<OpenFolder> wrap(std::unique_ptr<OpenFolder> folder, const std::filesystem::path& relative) const;
  // A file without its data shows the size it has on the server, as the mount shows it.
  FileInfo as_shown(std::string_view name, FileInfo info) const;
  // Tells the mount that the item changed, and the folders above it up to and with this one.
  void changed(const std::filesystem::path& relative) const;

  std::unique_ptr<OpenFolder> backing_;
  std::string relative_;
  std::shared_ptr<CloudMount> mount_;
  std::shared_ptr<CloudShared> shared_;
};

}  // namespace dovrik::platform::host
