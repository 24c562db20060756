#pragma once
// A Recycle Bin laid out as Windows lays it out: "$Recycle.Bin/<user>/$R…" items beside "$I…" records.
#include <atomic>
#include <filesystem>
#include <string>

#include "platform/recycle_bin.h"

namespace dovrik::testing {

// The bytes of a "$I" record of version 1 or 2 naming `path`.
std::string recycle_info_bytes(int version, std::u16string_view path);

class FakeRecycleBin final : public platform::RecycleBin {
 public:
  // `root` stands for a drive's "$Recycle.Bin"; items go to its folder of this user.
  explicit FakeRecycleBin(std::filesystem::path root);

  std::vector<std::filesystem::path> bin_folders(const std::filesystem::path& item) const override;
  std::optional<platform::RecycleRecord> read_recycle_record(const std::filesystem::path& entry) const override;
  std::filesystem::path recycle_data_path(const std::filesystem::path& record) const override;
  std::error_code move_in(platform::OpenFolder& from, const std::filesystem::path& item) override;
  void drop_recycle_info(const std::filesystem::path& item) override;

  std::filesystem::path user_folder() const { return root_ / "S-1-5-21-1001"; }

  std::atomic<bool> refuse_moves{false};  // every move fails, nothing moves
  std::atomic<bool> write_no_records{false};  // items move, their records are not written

 private:
  std::filesystem::path root_;
  std::atomic<int> next_{0};
};

}  // namespace dovrik::testing
