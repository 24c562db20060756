#include "computer/files/copy_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "computer/files/sibling_file.h"
#include "support/faulty_file_writes.h"
#include "support/temp_home.h"

namespace dovrik::computer::files {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

class CopyFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FaultyFileWrites writes;
  std::string content = std::string(200'000, 'x') + "end";
  fs::path from = home.write("Docs/report.pdf", content);
  fs::path to = home.path() / "Backup/report.pdf";
  void SetUp() override { fs::create_directories(to.parent_path()); }
};

TEST_F(CopyFile, CopiesByteForByteWithTheOriginalsPermissions) {
  ::chmod(from.c_str(), 0640);
  auto copied = copy_file_new(writes, from, to);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(read_file(to), content);
  EXPECT_EQ(copied->before["sha256"], copied->after["sha256"]);
  EXPECT_TRUE(copied->before["sha256"].is_string());
  struct stat st {};
  ::stat(to.c_str(), &st);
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
    testing::FaultyFileWrites faulty;
    c.fault(faulty);
    auto copied = copy_file_new(faulty, from, to);
    ASSERT_FALSE(copied.has_value()) << c.name;
    EXPECT_EQ(copied.error().kind, c.kind) << c.name;
    EXPECT_FALSE(fs::exists(to)) << c.name;
    EXPECT_FALSE(fs::exists(sibling_path(to))) << c.name;
    EXPECT_EQ(faulty.renames, 0) << c.name;
  }
}

TEST_F(CopyFile, AFileThatAppearsAtTheDestinationMeanwhileIsLeftAlone) {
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

}  // namespace
}  // namespace dovrik::computer::files
