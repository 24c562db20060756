/*
 * Replaces a file's text through replace_file_whole and then looks at the folder around it as well
 * as at the file. The call's result is true on failure and false on success, so a good replacement
 * is checked with EXPECT_FALSE. Listing the folder shows whether a temporary file was left behind.
 */
#include "platform/host/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator gives its entries in no set order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileWhole, TheNewTextTakesTheOldOnesPlaceAndNothingElseStays) {
  testing::TempHome home;
  home.write("store/roots.json", "old");
  EXPECT_FALSE(replace_file_whole(home.path() / "store/roots.json", "new"));
  EXPECT_EQ(testing::read_file(home.path() / "store/roots.json"), "new");
  EXPECT_EQ(names_in(home.path() / "store"), std::vector<std::string>{"roots.json"});
}

TEST(ReplaceFileWhole, AFailureLeavesTheOldFileAndNoTemporaryOne) {
  testing::TempHome home;
  // Writing a file below roots.json makes that name a folder with something in it, which a file
  // cannot replace.
  home.write("store/roots.json/kept", "a folder stands at the name");
  EXPECT_TRUE(replace_file_whole(home.path() / "store/roots.json", "new"));
  EXPECT_EQ(names_in(home.path() / "store"), std::vector<std::string>{"roots.json"});
  EXPECT_EQ(testing::read_file(home.path() / "store/roots.json/kept"), "a folder stands at the name");
  // Here the parent folder itself does not exist, and that too is reported as a failure.
  EXPECT_TRUE(replace_file_whole(home.path() / "missing/roots.json", "new"));
}

TEST(ReplaceFileWhole, TheProgramsOwnFileIsThisUsersAloneWhateverItWasBefore) {
  testing::TempHome home;
  home.write("store/roots.json", "old");
  fs::permissions(home.path() / "store/roots.json", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
  ASSERT_FALSE(replace_file_whole(home.path() / "store/roots.json", "new"));
  // The old file was readable by group and others; the new one does not take over its mode.
  EXPECT_EQ(fs::status(home.path() / "store/roots.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace dovrik::platform::host
