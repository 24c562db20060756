#include "computer/files/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "computer/files/sibling_file.h"
#include "platform/host/file_writes.h"
#include "support/faulty_file_writes.h"
#include "support/folder_snapshot.h"
#include "support/temp_home.h"

namespace dovrik::computer::files {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FaultyFileWrites writes;
  fs::path file = home.write("Docs/report.txt", "old content");
  fs::path sibling = home.path() / "Docs/.report.txt.dovrik";

  // The writes as the acts make them: through the folder that holds the file, held open.
  std::optional<std::string> replace(const fs::path& path, std::string_view bytes) {
    auto folder = open_holder(writes, path);
    if (!folder) return folder.error().message();
    auto like = (*folder)->open_file(path.filename());
    return replace_file_safely(**folder, path.filename().native(), bytes, like ? like->get() : nullptr);
  }
  std::expected<void, NewFileError> make_new(const fs::path& path, std::string_view bytes) {
    auto folder = open_holder(writes, path);
    if (!folder) return std::unexpected(NewFileError{false, folder.error().message()});
    return write_new_file(**folder, path.filename().native(), bytes);
  }
};

TEST_F(ReplaceFile, PutsTheNewContentInPlaceAndKeepsPermissions) {
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(replace(file, "new"), std::nullopt);
  EXPECT_EQ(read_file(file), "new");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(sibling));
  EXPECT_EQ(sibling_path(file), sibling);

  EXPECT_EQ(replace(file, ""), std::nullopt);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ReplaceFile, AFailedWriteLeavesTheOldContentAndNoSibling) {
  struct Case {
    std::error_code error;
    std::string sentence;
  } cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), "Could not write it: No space left on device"},
      {std::make_error_code(std::errc::text_file_busy),
       "Nothing was changed: report.txt is open in its app, which holds the file while it is open. Ask them to "
       "close it there, then make the change."},
  };
  for (const auto& c : cases) {
    writes.write_error = c.error;
    EXPECT_EQ(replace(file, std::string(100'000, 'n')), c.sentence);
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_FALSE(fs::exists(sibling));
  }
}

TEST_F(ReplaceFile, WhatSitsAtTheSiblingsNameIsLeftAloneAndAPlantedLinkNeverFollowed) {
  fs::path outside = home.write("outside/secret.txt", "secret");
  fs::create_symlink(outside, sibling);
  EXPECT_EQ(replace(file, "new"), std::nullopt);
  EXPECT_EQ(read_file(outside), "secret");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_TRUE(fs::is_symlink(sibling));
  fs::remove(sibling);

  // The member's own files of the sibling's names, the first numbered one too.
  home.write("Docs/.report.txt.dovrik", "the member's own");
  home.write("Docs/.report.txt.1.dovrik", "theirs as well");
  EXPECT_EQ(replace(file, "newer"), std::nullopt);
  EXPECT_EQ(testing::folder_snapshot(home.path() / "Docs"),
            (std::map<std::string, std::string>{{".report.txt.1.dovrik", "theirs as well"},
                                                {".report.txt.dovrik", "the member's own"},
                                                {"report.txt", "newer"}}));
}

TEST_F(ReplaceFile, TheContentIsOnTheDiskBeforeTheRenameAndTheNewNameAfterIt) {
  const std::string docs = fs::canonical(home.path() / "Docs").string();
  ASSERT_EQ(replace(file, "new"), std::nullopt);
  ASSERT_TRUE(make_new(home.path() / "Docs/fresh.txt", "first").has_value());
  EXPECT_EQ(writes.steps(), (std::vector<std::string>{
                                "flush " + docs + "/.report.txt.dovrik",
                                "rename " + docs + "/.report.txt.dovrik over " + docs + "/report.txt",
                                "flush folder " + docs,
                                "flush " + docs + "/.fresh.txt.dovrik",
                                "rename " + docs + "/.fresh.txt.dovrik to " + docs + "/fresh.txt",
                                "flush folder " + docs,
                            }));
}

TEST_F(ReplaceFile, ReplacementsOfOneFileAtOnceEachLandWhole) {
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 8; ++c) contents.push_back(std::string(1 << 20, c));
  std::vector<std::optional<std::string>> results(contents.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < contents.size(); ++i)
      threads.emplace_back([&, i] { results[i] = replace(file, contents[i]); });
  }
  for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
  std::string final = read_file(file);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  EXPECT_FALSE(fs::exists(sibling));
}

TEST_F(ReplaceFile, ANewFileIsMadeWholeAndNeverOverWhatCameMeanwhile) {
  fs::path fresh = home.path() / "Docs/fresh.txt";
  ASSERT_TRUE(make_new(fresh, "first").has_value());
  EXPECT_EQ(read_file(fresh), "first");

  fs::path raced = home.path() / "Docs/raced.txt";
  writes.before_rename = [&](const fs::path&, const fs::path& to) { home.write("Docs/raced.txt", "theirs"); };
  auto result = make_new(raced, "mine");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().exists);
  EXPECT_EQ(read_file(raced), "theirs");
  EXPECT_FALSE(fs::exists(sibling_path(raced)));

  writes.before_rename = nullptr;
  writes.write_error = std::make_error_code(std::errc::no_space_on_device);
  fs::path failed = home.path() / "Docs/failed.txt";
  result = make_new(failed, "lost");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().exists);
  EXPECT_EQ(result.error().sentence, "Could not write it: No space left on device");
  EXPECT_FALSE(fs::exists(failed));
  EXPECT_FALSE(fs::exists(sibling_path(failed)));
}

}  // namespace
}  // namespace dovrik::computer::files
