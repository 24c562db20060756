// Copies of files with holes, and copies that would not fit on their disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "computer/member_files/copy_files.h"
#include "computer/member_files/file_acts_fixture.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// Uses a file far larger than the room it takes on disk, so copying the holes as data would show
// at once in the blocks used.
class SparseCopies : public FileActsTest {
 protected:
  static constexpr std::uint64_t kSize = 4ull << 30;
  // A 4 GiB file holding data only at its start and its end.
  void lay_sparse_file() {
    int fd = ::open(at("Docs/disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing at the far end stretches the file to its full size, and the stretch between the two
    // writes is left as a hole.
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(kSize - 4)), 4);
    ::close(fd);
  }
  // Reads four bytes at an offset, so both ends of the file can be checked without going through 4
  // GiB.
  static std::string bytes_at(const fs::path& file, std::uint64_t offset) {
    int fd = ::open(file.c_str(), O_RDONLY);
    std::string out(4, '\0');
    EXPECT_EQ(::pread(fd, out.data(), 4, static_cast<off_t>(offset)), 4);
    ::close(fd);
    return out;
  }
};

TEST_F(SparseCopies, HolesStayHoles) {
  lay_sparse_file();
  auto copied = copy_files(computer, folders, "~/Docs/disk.img", "~/Backup/");
  ASSERT_TRUE(copied.has_value()) << copied.error();
  fs::path copy = at("Backup/disk.img");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  // st_blocks counts units of 512 bytes. The limit is 1 MiB, or 2,048 units, while filled holes
  // would need over eight million.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
  EXPECT_EQ(bytes_at(copy, 0), "head");
  EXPECT_EQ(bytes_at(copy, kSize - 4), "tail");
}

TEST_F(SparseCopies, ACopyLargerThanTheRoomIsRefusedBeforeAnythingIsMade) {
  home.write("Docs/big.txt", std::string(100'000, 'b'));
  // Half of what the 100,000-byte file needs. The receipt counts a KB as 1,000 bytes, hence 100.0
  // and 50.0.
  faulty_writes->free_space = 50'000;
  const auto before = testing::folder_snapshot(home.path());
  auto refused = copy_files(faulty(), folders, "~/Docs/big.txt", "~/Backup/big.txt");
  EXPECT_EQ(receipt_of(refused), "Nothing was copied: big.txt needs 100.0 KB and the disk it would go to has 50.0 KB free.");
  // An equal snapshot shows that no partial copy was left behind.
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
  // The holes take no room: the 4 GiB file needs only what it holds.
  lay_sparse_file();
  // The limit of 50,000 bytes still holds here, so this passes because the room is reckoned from
  // the data and not from the file's size.
  auto copied = copy_files(faulty(), folders, "~/Docs/disk.img", "~/Backup/disk.img");
  EXPECT_TRUE(copied.has_value()) << copied.error();
}

}  // namespace
}  // namespace dovrik::computer::member_files
