#pragma once
#include "platform/recycle_bin.h"

namespace dovrik::platform::host {

// The desktop's trash as freedesktop.org lays out the Trash: `home_trash`
// ($XDG_DATA_HOME/Trash) for items on its own file system, `$topdir/.Trash-$uid` for items on another;
// each with files/ (the items) and info/ (NAME.trashinfo: the percent-encoded Path= and DeletionDate=).
// The file managers of the desktop show these items and put them back.
class FreedesktopTrash final : public RecycleBin {
 public:
  explicit FreedesktopTrash(std::filesystem::path home_trash);

  std::vector<std::filesystem::path> bin_folders(const std::filesystem::path& item) const override;
  std::optional<RecycleRecord> read_recycle_record(const std::filesystem::path& entry) const override;
  std::filesystem::path recycle_data_path(const std::filesystem::path& record) const override;
  std::error_code move_in(OpenFolder& from, const std::filesystem::path& item) override;
  void drop_recycle_info(const std::filesystem::path& item) override;
  std::optional<std::expected<std::filesystem::path, std::error_code>> move_in_recorded(
      OpenFolder& from, const std::filesystem::path& item) override;
  std::optional<std::filesystem::path> record_path_of(const std::filesystem::path& item) const override;

 private:
  std::filesystem::path home_trash_;
};

// The Path= value of a .trashinfo: every byte but letters, digits, "-._~" and "/" as %XX.
std::string trash_path_encode(std::string_view path);
std::string trash_path_decode(std::string_view text);

}  // namespace dovrik::platform::host
