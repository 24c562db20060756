// The desktop trash of this machine: items and their .trashinfo records, as a file manager reads them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/file_writes.h"
#include "platform/host/recycle_bin.h"
#include "support/facility.h"
#include "support/system_calls.h"
#include "support/temp_home.h"
#include "support/tmpfs_mount.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Runs the real trash code on a temporary home. The helpers open the folder that holds an item
// first, because the trash takes that open folder along with the path.
class DesktopTrash : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Takes its root from home, so home must be declared first.
  FreedesktopTrash trash{home.trash()};

  // The item moved in through the folder that holds it, held open as the acts hold it.
  std::error_code move_in(const fs::path& item) {
    // The open folder lives in this local until the function returns, so it stays open for the
    // whole move.
    auto from = HostFileWrites().open_folder(item.parent_path());
    // An error code is true when it holds an error, so ASSERT_FALSE(move_in(...)) in the tests
    // means that the move succeeded.
    return from ? trash.move_in(**from, item) : from.error();
  }
  // Has two layers of result: the outer optional says whether there is an answer at all, and the
  // inner one holds either the path of the new record or the error. A folder that cannot be opened
  // is reported as an inner error.
  std::optional<std::expected<fs::path, std::error_code>> move_in_recorded(const fs::path& item) {
    auto from = HostFileWrites().open_folder(item.parent_path());
    if (!from) return std::unexpected(from.error());
    return trash.move_in_recorded(**from, item);
  }

  std::string info_of(const std::string& name) const {
    return testing::read_file(home.trash() / "info" / (name + ".trashinfo"));
  }
};

TEST_F(DesktopTrash, MovesTheItemBesideARecordOfItsPlaceThatReadsBack) {
  // The name holds a space, a percent sign and a two-byte UTF-8 letter, which the record must
  // escape while the file in the trash keeps them as they are.
  fs::path item = home.write("Docs/a b%ü.txt", "content");
  ASSERT_FALSE(move_in(item));

  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "a b%ü.txt"), "content");
  std::string info = info_of("a b%ü.txt");
  // The path is encoded byte by byte where needed: the space becomes %20, the percent sign %25 and
  // the letter ü %C3%BC. The trash folder itself uses the plain name.
  std::string encoded = "Path=" + trash_path_encode(item.native()) + "\n";
  EXPECT_TRUE(info.starts_with("[Trash Info]\n" + encoded)) << info;
  EXPECT_NE(encoded.find("a%20b%25%C3%BC.txt"), std::string::npos);
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);

  // Docs/x does not exist, so the trash for a path can be found without the item being there.
  ASSERT_EQ(trash.bin_folders(home.path() / "Docs" / "x"), std::vector<fs::path>{home.trash() / "info"});
  auto record = trash.read_recycle_record(home.trash() / "info" / "a b%ü.txt.trashinfo");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->former_path, item.native());
  EXPECT_EQ(trash.recycle_data_path(record->record), home.trash() / "files" / "a b%ü.txt");

  // Drops the record alone, given the path of the item's data. The data must stay in the trash.
  trash.drop_recycle_info(home.trash() / "files" / "a b%ü.txt");
  EXPECT_FALSE(fs::exists(home.trash() / "info" / "a b%ü.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(home.trash() / "files" / "a b%ü.txt"));
}

// A power cut after the move never leaves the item in the trash beside a record that is empty or missing: the
// record and its folder's entry are on the disk before the item takes its place in the trash.
TEST_F(DesktopTrash, TheRecordIsOnTheDiskBeforeTheItemMoves) {
  const fs::path item = home.write("Docs/notes.txt", "one");
  std::string why;
  // The move runs in a traced child, so its effects are seen here only through the file system. A
  // null result means that tracing could not be done, with the cause in why.
  auto calls = testing::traced_syncs_and_renames([&] { (void)move_in(item); }, &why);
  if (!calls) SKIP_OR_FAIL_UNDER_CI(why);
  ASSERT_FALSE(fs::exists(item)) << "the move ran in the traced child";
  const std::string record = "fsync " + (home.trash() / "info" / "notes.txt.trashinfo").string();
  const std::string folder = "fsync " + (home.trash() / "info").string();
  // Gives the position of the first matching call, or the size of the list when there is none. A
  // sync that never happened therefore counts as later than the move and fails the comparison.
  auto at = [&](const std::string& call) { return std::find(calls->begin(), calls->end(), call) - calls->begin(); };
  const auto moved = at("rename");
  // Without this check, a missing rename would give the largest position and the two comparisons
  // below could pass with nothing moved.
  ASSERT_LT(moved, static_cast<std::ptrdiff_t>(calls->size()));
  EXPECT_LT(at(record), moved) << ::testing::PrintToString(*calls);
  EXPECT_LT(at(folder), moved) << ::testing::PrintToString(*calls);
}

TEST_F(DesktopTrash, AMoveTellsTheRecordItMadeAndAnItemTellsWhereItsRecordIs) {
  ASSERT_FALSE(move_in(home.write("Docs/notes.txt", "one")));
  auto moved = move_in_recorded(home.write("Backup/notes.txt", "two"));
  ASSERT_TRUE(moved && *moved);
  // The name notes.txt is taken by the first move, so the number goes before the extension:
  // notes.2.txt, and with .trashinfo after it for the record.
  EXPECT_EQ(**moved, home.trash() / "info" / "notes.2.txt.trashinfo");
  EXPECT_EQ(trash.recycle_data_path(**moved), home.trash() / "files" / "notes.2.txt");
  EXPECT_EQ(trash.record_path_of(home.trash() / "files" / "notes.2.txt"), **moved);
  // A path outside the trash's files folder has no record, even when a trashed item once had that
  // very path.
  EXPECT_EQ(trash.record_path_of(home.path() / "Docs" / "notes.txt"), std::nullopt);

  auto refused = move_in_recorded(home.path() / "Docs" / "missing.txt");
  // The outer result is there and the inner one holds the error, so a failed move can be told from
  // having no answer.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // A record written ahead of the move must be taken away again when the move fails, or the trash
  // would list an item it does not hold.
  EXPECT_FALSE(fs::exists(home.trash() / "info" / "missing.txt.trashinfo"));
}

TEST_F(DesktopTrash, ASecondItemOfTheSameNameGetsANameOfItsOwn) {
  ASSERT_FALSE(move_in(home.write("Docs/notes.txt", "one")));
  ASSERT_FALSE(move_in(home.write("Backup/notes.txt", "two")));
  // A folder is moved in whole, and keeps its name because nothing in the trash has it yet.
  fs::create_directories(home.path() / "Docs" / "folder");
  ASSERT_FALSE(move_in(home.path() / "Docs" / "folder"));
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "notes.txt"), "one");
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "notes.2.txt"), "two");
  EXPECT_TRUE(fs::is_directory(home.trash() / "files" / "folder"));
  // The record of the renamed item still holds the name it had in its old place, which is what a
  // restore needs.
  EXPECT_NE(info_of("notes.2.txt").find("Backup/notes.txt"), std::string::npos);
}

TEST_F(DesktopTrash, ALinkIsMovedNotWhatItPointsTo) {
  fs::path target = home.write("Docs/target.txt", "kept");
  fs::create_symlink(target, home.path() / "Docs" / "link.txt");
  ASSERT_FALSE(move_in(home.path() / "Docs" / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(home.trash() / "files" / "link.txt"));
  // Had the move followed the link, the target would have left its folder.
  EXPECT_EQ(testing::read_file(target), "kept");
}

TEST_F(DesktopTrash, AMissingItemLeavesNoRecord) {
  fs::create_directories(home.path() / "Docs");
  EXPECT_TRUE(move_in(home.path() / "Docs" / "missing.txt"));
  // is_empty throws on a missing path, so this also shows that the failed move had already created
  // the info and files folders.
  EXPECT_TRUE(fs::is_empty(home.trash() / "info"));
  EXPECT_TRUE(fs::is_empty(home.trash() / "files"));
}

TEST_F(DesktopTrash, RecordsThatAreNotRecordsGiveNone) {
  fs::create_directories(home.trash() / "info");
  // Writes one record into the home trash and reads it back at once. The relative path given to
  // home.write must name the same folder as home.trash().
  auto write = [&](const std::string& name, const std::string& text) {
    home.write(".local/share/Trash/info/" + name, text);
    return trash.read_recycle_record(home.trash() / "info" / name);
  };
  // The four refusals are a wrong section heading, a name without the .trashinfo ending, a
  // relative path in the home trash, and a name with nothing before the ending.
  EXPECT_FALSE(write("x.trashinfo", "[Other]\nPath=/a\n"));
  EXPECT_FALSE(write("y.txt", "[Trash Info]\nPath=/a\n"));
  EXPECT_FALSE(write("z.trashinfo", "[Trash Info]\nPath=relative\n"));
  EXPECT_FALSE(write(".trashinfo", "[Trash Info]\nPath=/a\n"));
  // Windows line ends are accepted, Path need not be the first key, and %2F is decoded to a slash,
  // which gives /a/b.
  auto crlf = write("w.trashinfo", "[Trash Info]\r\nDeletionDate=2026-01-01T00:00:00\r\nPath=/a%2Fb\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->former_path, "/a/b");
}

TEST_F(DesktopTrash, AnItemOnAnotherFileSystemGoesToThatFileSystemsOwnTrash) {
  testing::TmpfsMount mount(home.path() / "Stick");
  if (!mount.mounted()) SKIP_OR_FAIL_UNDER_CI("this test may not mount a file system");
  fs::path item = home.write("Stick/Photos/cat.jpg", "meow");
  // The folder carries the user's number: user 1000 gets .Trash-1000 at the top of the mounted
  // file system.
  fs::path own = mount.path() / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(trash.bin_folders(item), std::vector<fs::path>{own / "info"});

  ASSERT_FALSE(move_in(item));
  EXPECT_EQ(testing::read_file(own / "files" / "cat.jpg"), "meow");
  struct stat st {};
  // lstat looks at the folder itself, so a link in its place could not pass for it.
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  // The mask 07777 covers the set-id and sticky bits too, so the mode must be exactly 0700: access
  // for the owner and nobody else.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Relative to the top of that file system, as the Trash rules prefer.
  EXPECT_TRUE(testing::read_file(own / "info" / "cat.jpg.trashinfo").starts_with("[Trash Info]\nPath=Photos/cat.jpg\n"));
  // The record holds only Photos/cat.jpg, so the reader must put the top of that file system back
  // in front to give the full former path.
  auto record = trash.read_recycle_record(own / "info" / "cat.jpg.trashinfo");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->former_path, item.native());
  // The home trash must not even be created when the item goes to another one.
  EXPECT_FALSE(fs::exists(home.trash()));
}

TEST_F(DesktopTrash, ATrashFolderThatIsALinkIsNeverUsed) {
  testing::TmpfsMount mount(home.path() / "Stick");
  if (!mount.mounted()) SKIP_OR_FAIL_UNDER_CI("this test may not mount a file system");
  fs::path item = home.write("Stick/cat.jpg", "meow");
  fs::create_directories(mount.path() / "elsewhere");
  // The link leads to a folder on the same file system, where a rename would work. The refusal can
  // therefore come only from the trash folder being a link.
  fs::create_directory_symlink(mount.path() / "elsewhere", mount.path() / (".Trash-" + std::to_string(::getuid())));
  // True means an error here. The item must still be in its place afterwards, and nothing may have
  // gone through the link.
  EXPECT_TRUE(move_in(item));
  EXPECT_EQ(testing::read_file(item), "meow");
  EXPECT_TRUE(fs::is_empty(mount.path() / "elsewhere"));
}

}  // namespace
}  // namespace dovrik::platform::host
