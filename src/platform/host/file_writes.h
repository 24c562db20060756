#pragma once
#include <sys/stat.h>

#include <string_view>

#include "platform/file_writes.h"
#include "platform/host/unique_fd.h"

namespace dovrik::platform::host {

// open(O_CREAT | O_EXCL | O_NOFOLLOW), renameat2(RENAME_NOREPLACE), and folders opened with openat2
// (RESOLVE_BENEATH, no links), or component by component with O_NOFOLLOW where openat2 is missing.
class HostFileWrites final : public FileWrites {
 public:
  std::expected<std::unique_ptr<NewFile>, std::error_code> create_new(const std::filesystem::path& path,
                                                                      const std::filesystem::path& like) override;
  std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(const std::filesystem::path& path) override;
};

// The no-replace rename for file systems that refuse RENAME_NOREPLACE: a file is linked at `to` and then
// unlinked at `from`; a folder takes the place of an empty folder made at `to` for it.
// The descriptor behind a file opened or made by this machine's own folders, -1 for any other: for the host
// services that work on what the descriptor road opened.
int descriptor_of(const OpenFile* file);

std::error_code rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder held open by `fd` (a folder opened for reading), which `path` names in texts.
std::unique_ptr<OpenFolder> open_folder_of(UniqueFd fd, std::filesystem::path path);
// The descriptor behind a folder opened by this machine's own folders, -1 for any other.
int descriptor_of(const OpenFolder* folder);

// What the system says of an item in `st`, for the item named `name`.
FileInfo info_of(const struct stat& st, std::string_view name);

}  // namespace dovrik::platform::host
