// The program's work folders on this machine: made new, for this user alone, in a place of the user's own that
// another user cannot lay ready, and removed without following links.
#include "platform/host/work_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// The environment variables of a case, set while this lives and put back after.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      before_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~Environment() {
    for (const auto& [name, value] : before_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(HostWorkFolders, AFolderIsMadeNewForThisUserAloneAndGoesWithoutFollowingLinks) {
  testing::TempHome home;
  const fs::path place = home.path() / "cache" / "com.dovrik.desktop";
  const fs::path outside = home.write("Outside/keep.txt", "kept");
  HostWorkFolders folders(place);
  auto one = folders.make("dovrik-see-");
  auto two = folders.make("dovrik-see-");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(mode_of(place), fs::perms::owner_all);
  EXPECT_EQ((*one)->path().parent_path(), place);
  EXPECT_TRUE((*one)->path().filename().string().starts_with("dovrik-see-"));
  EXPECT_NE((*one)->path(), (*two)->path());
  EXPECT_EQ(mode_of((*one)->path()), fs::perms::owner_all);

  // What is made in it is reached through its descriptor, and so is what is read back.
  auto file = (*one)->folder().create_new("drawn.pdf", nullptr);
  ASSERT_TRUE(file);
  ASSERT_FALSE((*file)->write("%PDF"));
  file->reset();
  EXPECT_EQ(testing::read_file((*one)->path() / "drawn.pdf"), "%PDF");
  fs::create_directory_symlink(outside.parent_path(), (*one)->path() / "link");
  fs::create_directories((*one)->path() / "closed" / "inner");
  fs::permissions((*one)->path() / "closed", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path gone = (*one)->path();
  one->reset();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(home.read("Outside/keep.txt"), "kept");
  EXPECT_TRUE(fs::exists((*two)->path()));

  // A folder kept for a program that still runs from it stays until the next start removes it.
  const fs::path kept = (*two)->path();
  (*two)->keep();
  two->reset();
  EXPECT_TRUE(fs::exists(kept));
}

// A place another user made first, or a link laid where it goes, is never used: nothing is made through it.
TEST(HostWorkFolders, APlaceThatIsALinkOrAnotherUsersIsRefused) {
  testing::TempHome home;
  const fs::path theirs = home.path() / "theirs";
  fs::create_directories(theirs);
  fs::create_directory_symlink(theirs, home.path() / "linked");
  auto through_link = HostWorkFolders(home.path() / "linked").make("dovrik-see-");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_empty(theirs));
  if (::geteuid() != 0) return;  // only the superuser can give a folder to another user here
  fs::permissions(theirs, fs::perms::all);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto in_theirs = HostWorkFolders(theirs).make("dovrik-see-");
  ASSERT_FALSE(in_theirs);
  EXPECT_EQ(in_theirs.error(), std::errc::permission_denied);
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_EQ(mode_of(theirs), fs::perms::all);
}

// The runtime folder where it is this user's and closed to others; else the cache folder; never the shared
// temporary folder.
TEST(HostWorkFolders, ThePlaceIsThePrivateRuntimeFolderElseTheCacheFolder) {
  testing::TempHome home;
  const fs::path runtime = home.path() / "run";
  const fs::path open_runtime = home.path() / "open-run";
  fs::create_directories(runtime);
  fs::create_directories(open_runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::permissions(open_runtime, fs::perms::all);
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const std::string home_text = home.path().string();
  struct Case {
    Values values;
    fs::path place;
  };
  const std::vector<Case> cases = {
      {{{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_CACHE_HOME", home_text + "/c"}, {"HOME", home_text}},
       runtime / "com.dovrik.desktop"},
      {{{"XDG_RUNTIME_DIR", open_runtime.string()}, {"XDG_CACHE_HOME", home_text + "/c"}, {"HOME", home_text}},
       home.path() / "c" / "com.dovrik.desktop"},
      {{{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"HOME", home_text}},
       home.path() / ".cache" / "com.dovrik.desktop"},
      {{{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "c"}, {"HOME", home_text}},
       home.path() / ".cache" / "com.dovrik.desktop"},
  };
  for (const Case& c : cases) {
    Environment environment(c.values);
    EXPECT_EQ(work_place_from_environment(), c.place);
    HostWorkFolders folders;
    auto made = folders.make("dovrik-pdf-");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ((*made)->path().parent_path(), c.place);
  }
}

// What a run that ended without quitting left goes at the next start, without following links; other entries
// stay.
TEST(HostWorkFolders, TheLeftoversOfEarlierRunsGoAndNothingElse) {
  testing::TempHome home;
  const fs::path place = home.path() / "place";
  const fs::path outside = home.write("Outside/keep.txt", "kept");
  home.write("place/dovrik-see-1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633c/deck.pptx", "slides");
  fs::create_symlink(outside, place / "dovrik-see-1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633c" / "link.txt");
  home.write("place/dovrik-see-exports-0f8fad5b-d9cb-469f-a165-70867728950e/a.pdf", "%PDF");
  home.write("place/dovrik-update-7c9e6679-7425-40de-944b-e07fc1f90ae7/dovrik-setup", "#!/bin/sh\n");
  fs::create_directory_symlink(outside.parent_path(), place / "dovrik-see-linked");
  home.write("place/notes.txt", "other");
  HostWorkFolders(place).remove_leftovers();

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(place)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(home.read("Outside/keep.txt"), "kept");
}

}  // namespace
}  // namespace dovrik::platform::host
