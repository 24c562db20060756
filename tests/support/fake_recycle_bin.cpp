/*
 * Imitates a Recycle Bin inside an ordinary folder. Moving an item in renames it to a fresh "$R"
 * name in the user's folder and then writes an "$I" record with the same ending, which holds the
 * old path. The other methods go from one name of the pair to the other by swapping the
 * two-character prefix, so both must keep the same ending.
 */
#include "support/fake_recycle_bin.h"

#include <fstream>

#include "base/text.h"
#include "platform/host/file_writes.h"

namespace dovrik::testing {

namespace fs = std::filesystem;

namespace {

void put_little_endian(std::string& out, std::uint64_t value, int width) {
  // Lowest byte first: 1234 is 0x04D2, so a width of 8 gives D2, 04 and six zero bytes.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string recycle_info_bytes(int version, std::u16string_view path) {
  std::string out;
  put_little_endian(out, static_cast<std::uint64_t>(version), 8);
  put_little_endian(out, 1234, 8);
  put_little_endian(out, 0x01DA000000000000ull, 8);
  if (version == 2) put_little_endian(out, path.size() + 1, 4);
  // Version 1 has a fixed path field of 260 UTF-16 units filled up with zeros. Version 2 writes
  // the length first, counting the closing zero: a path of 4 units gives a length of 5 and 10
  // bytes of text.
  std::size_t units = version == 1 ? 260 : path.size() + 1;
  for (std::size_t i = 0; i < units; ++i) put_little_endian(out, i < path.size() ? path[i] : 0, 2);
  return out;
}

FakeRecycleBin::FakeRecycleBin(fs::path root) : root_(std::move(root)) {}

std::vector<fs::path> FakeRecycleBin::bin_folders(const fs::path&) const {
  std::vector<fs::path> out;
  std::error_code error;
  // A root that cannot be opened gives an empty list, and an error on the way ends the walk with
  // what was found so far.
  for (fs::directory_iterator it(root_, error); !error && it != fs::directory_iterator(); it.increment(error))
    out.push_back(it->path());
  return out;
}

std::optional<platform::RecycleRecord> FakeRecycleBin::read_recycle_record(const fs::path& entry) const {
  if (!entry.filename().native().starts_with("$I")) return std::nullopt;
  return platform::read_recycle_info_file(entry);
}

fs::path FakeRecycleBin::recycle_data_path(const fs::path& record) const {
  std::string name = record.filename().native();
  // "$IDV1.txt" becomes "$RDV1.txt" in the same folder.
  if (name.starts_with("$I")) name.erase(0, 2);
  return record.parent_path() / ("$R" + name);
}

std::error_code FakeRecycleBin::move_in(platform::OpenFolder& from, const fs::path& item) {
  if (refuse_moves) return std::make_error_code(std::errc::permission_denied);
  std::error_code error;
  fs::create_directories(user_folder(), error);
  auto bin = platform::host::HostFileWrites().open_folder(user_folder());
  if (!bin) return bin.error();
  // The counter keeps names apart when items share a name: the first .txt item gets "DV1.txt", the
  // next "DV2.txt".
  std::string rest = "DV" + std::to_string(++next_) + item.extension().native();
  if (std::error_code moved = from.rename_no_replace(item.filename().native(), **bin, "$R" + rest)) return moved;
  // Written after the rename has succeeded, so a failed move leaves no record behind.
  if (!write_no_records) {
    std::ofstream out(user_folder() / ("$I" + rest), std::ios::binary);
    out << recycle_info_bytes(2, base::to_utf16(item.native()));
  }
  return {};
}

void FakeRecycleBin::drop_recycle_info(const fs::path& item) {
  std::string name = item.filename().native();
  if (!name.starts_with("$R")) return;
  std::error_code error;
  fs::remove(item.parent_path() / ("$I" + name.substr(2)), error);
}

}  // namespace dovrik::testing
