/*
 * Checks copy_item, which copies a folder tree and returns the number of files copied. The copy is
 * built in a hidden folder beside the destination, from the top down, and that folder is renamed
 * once at the end; a record on disk names it for as long as it is unfinished. A fault in one file
 * stops the copy, yet what was copied before it still takes the final name. If the destination has
 * been taken meanwhile, the whole copy is removed.
 */
#include "computer/member_files/copy_item.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "computer/computer_files.h"
#include "computer/files/remove_tree.h"
#include "computer/files/sibling_records.h"
#include "computer/member_files/file_acts_fixture.h"
#include "platform/host/file_writes.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;

class CopyItem : public member_files::FileActsTest {
 protected:
  // A second home, since copying the first one into a folder of its own would be refused as a copy
  // into itself.
  testing::TempHome elsewhere;
};

TEST_F(CopyItem, ATreeArrivesByteForByteWithoutHiddenItemsLinksOrPipes) {
  home.write("Work/a.txt", "a");
  // The length is given because the first byte is zero, at which a plain string would end: 3
  // control bytes and 6 letters make 9.
  home.write("Work/Sub/b.bin", std::string("\0\1\2binary", 9));
  home.write("Work/Sub/Deeper/c.txt", std::string(300'000, 'c'));
  home.write("Work/Sub/.env", "secret");
  home.write("Work/.git/HEAD", "ref");
  home.write("Work/AppData/kept.txt", "not the home's AppData");
  fs::create_symlink(at("Work/a.txt"), at("Work/link.txt"));
  // The link leads back to the folder that holds it; following it would go round without end.
  fs::create_directory_symlink(at("Work/Sub"), at("Work/Sub/loop"));
  ASSERT_EQ(::mkfifo(at("Work/pipe").c_str(), 0600), 0);

  auto count = copy_item(computer, at("Work"), at("Copy"));
  ASSERT_TRUE(count.has_value()) << count.error();
  // Only files count: kept.txt, b.bin, c.txt and a.txt.
  EXPECT_EQ(*count, 4u);
  auto copied = folder_snapshot(at("Copy"));
  EXPECT_EQ(copied, (std::map<std::string, std::string>{
                        {"AppData", "folder"},
                        {"AppData/kept.txt", "not the home's AppData"},
                        {"Sub", "folder"},
                        {"Sub/Deeper", "folder"},
                        {"Sub/Deeper/c.txt", std::string(300'000, 'c')},
                        {"Sub/b.bin", std::string("\0\1\2binary", 9)},
                        {"a.txt", "a"},
                    }));
}

// A process may hold only so many descriptors (1024 on a usual desktop), and a tree can hold more folders side by
// side than that; the copy never holds one for each folder still to be copied.
TEST_F(CopyItem, AFolderOfMoreFoldersThanTheProcessMayHoldOpenArrivesWhole) {
  for (int i = 0; i < 300; ++i) home.write(fmt::format("Photos/{:03}/Day/p.jpg", i), std::to_string(i));
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit few = was;
  // A new descriptor's number must lie below the limit. With 9 as the highest in use the limit is
  // 73, which leaves 63 numbers above it (10 to 72), far fewer than the 300 folders.
  few.rlim_cur = static_cast<rlim_t>(highest) + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto count = copy_item(computer, at("Photos"), at("Copy"));
  // Put back before the result is looked at: a failed ASSERT leaves the test, and the tests after
  // it would run under the low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(*count, 300u);
  EXPECT_EQ(folder_snapshot(at("Copy")), folder_snapshot(at("Photos")));
}

// Each folder is opened beneath the top in its turn, and a tree can go deeper than the longest path the system
// takes at once.
TEST_F(CopyItem, ATreeDeeperThanTheLongestPathArrivesWhole) {
  const std::string name(200, 'd');
  constexpr int kDepth = 24;  // 24 names of 201 bytes: past the 4,096 of a path
  auto open_at = [](int at, const std::string& folder) {
    return ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  // Goes down one name at a time and closes each parent, so no path grows long. Gives -1 when a
  // level is missing; otherwise the caller has to close what it gets.
  auto bottom = [&](const fs::path& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth && fd >= 0; ++i) {
      int next = open_at(fd, name);
      ::close(fd);
      fd = next;
    }
    return fd;
  };
  fs::create_directories(at("Deep"));
  int fd = ::open(at("Deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = open_at(fd, name);
    ::close(fd);
    fd = next;
  }
  int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, "b", 1), 1);
  ::close(file);
  ::close(fd);

  auto count = copy_item(computer, at("Deep"), at("Copy"));
  auto home_folder = platform::host::HostFileWrites().open_folder(home.path());
  ASSERT_TRUE(home_folder);
  auto clear = [&] {
    for (const char* made : {"Deep", "Copy"}) EXPECT_FALSE(files::remove_tree(**home_folder, made)) << made;
  };
  // Cleared here since the ASSERT below would leave the test before it reaches the clear() at its
  // end.
  if (!count) clear();
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(*count, 1u);
  fd = bottom(at("Copy"));
  char read_back[2] = {};
  // From here a failure becomes -1 and meets an EXPECT, so the test still goes on to close its
  // descriptors and clear both trees.
  int copied = fd >= 0 ? ::openat(fd, "bottom.txt", O_RDONLY | O_CLOEXEC) : -1;
  // Asks for two bytes and expects one, which shows that the file ends after the b.
  EXPECT_EQ(copied >= 0 ? ::read(copied, read_back, 2) : -1, 1);
  EXPECT_EQ(read_back[0], 'b');
  if (copied >= 0) ::close(copied);
  if (fd >= 0) ::close(fd);
  clear();
}

TEST_F(CopyItem, TheHomeFoldersAppDataIsLeftOut) {
  home.write("AppData/Roaming/x.txt", "x");
  home.write("Docs/a.txt", "a");
  auto count = copy_item(computer, home.path(), elsewhere.path() / "home-copy");
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "home-copy/AppData"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "home-copy/Docs/a.txt"));
}

TEST_F(CopyItem, RefusalsMakeNothing) {
  home.write("Work/a.txt", "a");
  fs::create_directories(at("Empty"));
  auto before = folder_snapshot(home.path());
  struct Case {
    const char* from;
    const char* to;
    std::string sentence;
  } cases[] = {
      {"Work", "Work/Backup", "A folder is not copied into itself."},
      {"Work", "Work", "A folder is not copied into itself."},
      {"Work", "Empty", "~/Empty already exists \u2014 nothing was copied."},
      {"Work", "Work/a.txt", "A folder is not copied into itself."},
  };
  // Work/a.txt exists and also lies inside Work; its sentence shows that the check for a copy into
  // itself comes before the one for a taken name.
  for (const auto& c : cases) EXPECT_EQ(copy_item(computer, at(c.from), at(c.to)).error(), c.sentence) << c.to;
  EXPECT_EQ(folder_snapshot(home.path()), before);
}

TEST_F(CopyItem, AnEmptyFolderGivesAnEmptyCopy) {
  fs::create_directories(at("Empty"));
  EXPECT_EQ(copy_item(computer, at("Empty"), at("Copy")), 0u);
  EXPECT_TRUE(fs::is_directory(at("Copy")));
}

TEST_F(CopyItem, OneRecordNamesTheHiddenFolderOfTheWholeCopy) {
  home.write("Work/a.txt", "a");
  home.write("Work/Sub/b.txt", "b");
  home.write("Work/Sub/c.txt", "c");
  fs::create_directories(home.data_folder());  // where the unfinished copies are recorded
  const fs::path records = files::sibling_records(computer).folder();
  // Taken before each write: the record's own first, then each file's, then the record's last (naming none).
  std::vector<std::map<std::string, std::string>> seen;
  faulty_writes->before_write = [&] { seen.push_back(folder_snapshot(records)); };
  ASSERT_TRUE(copy_item(faulty(), at("Work"), at("Copy")).has_value());
  ASSERT_EQ(seen.size(), 5u);
  // The record names the parent and the hidden folder rather than single files, so one line is
  // enough to find everything unfinished.
  Json line = {{"folder", fs::canonical(home.path()).string()}, {"new_folder", ".Copy.dovrik"}};
  // Starts at 1 because the first snapshot is taken before the record's own line is written.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].size(), 1u);
    EXPECT_EQ(seen[i].begin()->second, base::to_compact(line) + "\n");
  }
  EXPECT_TRUE(fs::is_empty(records));
}

TEST_F(CopyItem, AFileThatDidNotArriveWholeIsRemovedAndStopsTheCopy) {
  // A folder copy names no digest: what tells is the copy's size.
  faulty_writes->short_writes = true;
  home.write("Work/a.txt", "a");
  EXPECT_EQ(copy_item(faulty(), at("Work"), at("Copy")).error(), "Could not copy it: a.txt did not arrive whole.");
  // The short file is removed, but the folder it was meant for is still placed, empty.
  EXPECT_EQ(folder_snapshot(at("Copy")), (std::map<std::string, std::string>{}));
}

TEST_F(CopyItem, AFolderThatAppearsAtTheDestinationMeanwhileIsLeftAloneAndNothingOfTheCopyStays) {
  home.write("Work/a.txt", "a");
  home.write("Work/Sub/b.txt", "b");
  // Writing this file also makes the folder Copy, so the rename finds its name taken.
  faulty_writes->before_rename = [&](const fs::path&, const fs::path&) { home.write("Copy/theirs.txt", "theirs"); };
  EXPECT_EQ(copy_item(faulty(), at("Work"), at("Copy")).error(), "Could not copy it: File exists");
  EXPECT_EQ(folder_snapshot(at("Copy")), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}}));
  EXPECT_FALSE(fs::exists(at(".Copy.dovrik")));
}

TEST_F(CopyItem, TheRoomAskedOnceIsCountedDownByEachFileCopied) {
  // Breadth-first, so a.txt comes before b.txt and b.txt before c.txt.
  home.write("Work/a.txt", std::string(40'000, 'a'));
  home.write("Work/Sub/b.txt", std::string(40'000, 'b'));
  home.write("Work/Sub/Deeper/c.txt", std::string(40'000, 'c'));
  // a.txt takes 40,000 of the 100,000 bytes and b.txt another 40,000, so 20,000 remain when c.txt
  // needs 40,000.
  faulty_writes->free_space = 100'000;
  EXPECT_EQ(copy_item(faulty(), at("Work"), at("Copy")).error(),
            "Nothing was copied: c.txt needs 40.0 KB and the disk it would go to has 20.0 KB free.");
  // Sub/Deeper is there without c.txt: the folder is made before the room for its file is found
  // too small.
  EXPECT_EQ(folder_snapshot(at("Copy")), (std::map<std::string, std::string>{
                                             {"Sub", "folder"},
                                             {"Sub/Deeper", "folder"},
                                             {"Sub/b.txt", std::string(40'000, 'b')},
                                             {"a.txt", std::string(40'000, 'a')},
                                         }));
}

}  // namespace
}  // namespace dovrik::computer::member_files
