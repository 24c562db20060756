/*
 * Checks copy_file_new, which copies one file to a name that must still be free. The bytes first
 * go under a sibling name, are checked against the original, and then take the final name by a
 * rename that replaces nothing. FaultyFileWrites lets a test break one step or run code just
 * before it. After a failure the tests look under both names, because nothing of the copy may
 * remain under either.
 */
#include "computer/member_files/copy_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "computer/files/sibling_file.h"
#include "computer/road/answers.h"
#include "support/faulty_file_writes.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik::computer::member_files {

using namespace files;
namespace {

using testing::read_file;
namespace fs = std::filesystem;

class CopyFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FaultyFileWrites writes;
  // 200,003 bytes take more than one read, which the test that appends to the original midway
  // depends on.
  std::string content = std::string(200'000, 'x') + "end";
  // Written while the fixture is built, so home and content have to be declared before it.
  fs::path from = home.write("Docs/report.pdf", content);
  fs::path to = home.path() / "Backup/report.pdf";
  void SetUp() override { fs::create_directories(to.parent_path()); }
};

TEST_F(CopyFile, CopiesByteForByteWithTheOriginalsPermissions) {
  ::chmod(from.c_str(), 0640);
  auto copied = copy_file_new(writes, from, to);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(read_file(to), content);
  // The before facts describe the original and the after facts the copy. The check below rules out
  // that two missing digests compare equal.
  EXPECT_EQ(copied->before["sha256"], copied->after["sha256"]);
  EXPECT_TRUE(copied->before["sha256"].is_string());
  struct stat st {};
  ::stat(to.c_str(), &st);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // an extra bit would show as well.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(sibling_path(to)));
}

TEST_F(CopyFile, NothingIsLeftOfACopyThatFailedOrArrivedSpoiled) {
  struct Case {
    const char* name;
    std::function<void(testing::FaultyFileWrites&)> fault;
    CopyFailure::Kind kind;
  } cases[] = {
      {"disk full", [](auto& w) { w.write_error = std::make_error_code(std::errc::no_space_on_device); },
       CopyFailure::failed},
      {"spoiled", [](auto& w) { w.spoil_bytes = true; }, CopyFailure::not_whole},
      {"no folder", [](auto& w) { w.create_error = std::make_error_code(std::errc::permission_denied); },
       CopyFailure::failed},
  };
  for (const auto& c : cases) {
    // New for each case, so that one case's fault does not reach the next.
    testing::FaultyFileWrites faulty;
    c.fault(faulty);
    auto copied = copy_file_new(faulty, from, to);
    ASSERT_FALSE(copied.has_value()) << c.name;
    EXPECT_EQ(copied.error().kind, c.kind) << c.name;
    EXPECT_FALSE(fs::exists(to)) << c.name;
    EXPECT_FALSE(fs::exists(sibling_path(to))) << c.name;
    // The fault is met before the rename, so the final name is not taken even for a moment.
    EXPECT_EQ(faulty.renames, 0) << c.name;
  }
}

TEST_F(CopyFile, AFileThatAppearsAtTheDestinationMeanwhileIsLeftAlone) {
  // Runs when only the rename is left. A check for a free name made earlier would miss this file,
  // so the rename itself has to refuse to replace it.
  writes.before_rename = [&](const fs::path&, const fs::path&) { home.write("Backup/report.pdf", "theirs"); };
  auto copied = copy_file_new(writes, from, to);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::exists);
  EXPECT_EQ(read_file(to), "theirs");
  EXPECT_FALSE(fs::exists(sibling_path(to)));
}

TEST_F(CopyFile, APipeIsNotWaitedOnAndLeavesNothing) {
  // Reading a pipe would wait for a writer that never comes.
  fs::path pipe = home.path() / "Docs/pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path copy = home.path() / "Backup/pipe.txt";
  auto copied = copy_file_new(writes, pipe, copy);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::failed);
  EXPECT_EQ(copied.error().text, std::make_error_code(std::errc::operation_not_supported).message());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(sibling_path(copy)));
}

TEST_F(CopyFile, AMissingOriginalIsAFailureWithTheSystemsText) {
  auto copied = copy_file_new(writes, home.path() / "Docs/none.pdf", to);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::failed);
  EXPECT_EQ(copied.error().text, "No such file or directory");
  EXPECT_FALSE(fs::exists(to));
}

TEST_F(CopyFile, TheDigestOfTheOneReadIsTheDigestOfTheOriginal) {
  // Holes are hashed as the zeros they read as.
  fs::path sparse = home.path() / "Docs/sparse.bin";
  {
    std::ofstream out(sparse, std::ios::binary);
    out.seekp(3 << 20);
    out << "middle";
    out.seekp(7 << 20);
    out << "end";
  }
  for (const fs::path& original : {from, sparse}) {
    fs::path copy = home.path() / "Backup" / original.filename();
    auto copied = copy_file_new(writes, original, copy);
    ASSERT_TRUE(copied.has_value()) << original;
    // file_facts reads the original again on its own, so the digest taken during the copy is
    // compared with an independent one.
    EXPECT_EQ(copied->before, road::file_facts(writes, original)) << original;
    EXPECT_EQ(copied->after["sha256"], copied->before["sha256"]);
    EXPECT_EQ(read_file(copy), read_file(original));
  }
}

TEST_F(CopyFile, AnOriginalWrittenToWhileItIsReadDoesNotArrive) {
  // The write lands between the reads of the copy, so the copy's own digest would agree with its mixed bytes.
  int writes_seen = 0;
  writes.before_write = [&] {
    // Only the first write appends, 4 bytes to a file of 200,003. The first part has been read by
    // then and the rest has not.
    if (++writes_seen == 1) {
      std::ofstream out(from, std::ios::binary | std::ios::app);
      out << "more";
    }
  };
  auto copied = copy_file_new(writes, from, to);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::not_whole);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_FALSE(fs::exists(sibling_path(to)));
}

TEST_F(CopyFile, AKilledCopyLeavesNoPartialFileUnderAFinalName) {
  const std::string big(3 << 20, 'k');
  std::vector<fs::path> originals;
  // Each original ends in its own digit, so a copy holding another file's bytes would not compare
  // equal. Four files of 3 MiB and one byte make a round long enough to be caught midway.
  for (int i = 0; i < 4; ++i) originals.push_back(home.write("Docs/big" + std::to_string(i) + ".bin", big + char('0' + i)));
  fs::path into = home.path() / "Backup";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only by _exit, which skips destructors; otherwise the fixture's cleanup would
  // run in the child too. Each step has its own code, and the parent prints the raw status: code 5
  // shows as 1280 on Linux.
  if (child == 0) {
    // Copies a new folder in each round, as a folder copy does (one sync for all, one rename), until it is killed.
    testing::FaultyFileWrites own;
    auto holder = own.open_folder(into);
    if (!holder) ::_exit(2);
    for (int round = 0;; ++round) {
      NewFolderWhole whole(**holder, "round" + std::to_string(round));
      auto folder = whole.create();
      if (!folder) ::_exit(3);
      for (const fs::path& original : originals) {
        auto docs = own.open_folder(original.parent_path());
        if (!docs) ::_exit(4);
        auto file = (*docs)->open_file(original.filename());
        if (!file) ::_exit(5);
        if (!copy_file_new(**file, **folder, original.filename().string(), {}, nullptr, MadeIn::new_folder)) ::_exit(6);
      }
      // The one step that gives the round its final name; up to here its files stand in a hidden
      // folder.
      if (whole.place_as_new()) ::_exit(7);
    }
  }
  auto entries = [&](bool hidden) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(into, error))
      if (entry.path().filename().string().starts_with(".") == hidden) out.push_back(entry.path());
    return out;
  };
  auto finals = [&] { return entries(false); };
  // Killed while a copy is under way: its hidden folder is there, half filled.
  bool midway = testing::eventually([&] { return finals().size() >= 2 && !entries(true).empty(); });
  ::kill(child, SIGKILL);
  // The child is waited for before the folders are listed again, so nothing changes during the
  // checks.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copying child ended by itself: " << status;
  // The child is stopped wherever it was; what stands under a final name is whole all the same.
  EXPECT_TRUE(midway);
  auto placed = finals();
  EXPECT_GE(placed.size(), 2u);
  for (const fs::path& folder : placed) {
    std::size_t files = 0;
    for (const auto& copy : fs::directory_iterator(folder)) {
      ++files;
      EXPECT_EQ(read_file(copy.path()), read_file(home.path() / "Docs" / copy.path().filename())) << copy.path();
    }
    // The loop above compares only files that are there, so the count is what would show a missing
    // one.
    EXPECT_EQ(files, originals.size()) << folder;
  }
}

}  // namespace
}  // namespace dovrik::computer::member_files
