#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/file_info.h"
#include "platform/host/running_apps.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(HostFileInformation, KindsLinksHiddenNamesAndSizes) {
  testing::TempHome home;
  auto file = home.write("Docs/a.txt", "hello");
  home.write(".hidden/b.txt", "");
  fs::create_symlink(file, home.path() / "link.txt");
  fs::create_symlink(home.path() / "nowhere", home.path() / "dangling");
  HostFileInformation files;

  auto a = files.info(file, true);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->is_file());
  EXPECT_EQ(a->size, 5u);
  EXPECT_FALSE(a->hidden);
  EXPECT_TRUE(a->modified.has_value());
  EXPECT_TRUE(files.info(home.path() / "Docs", true)->is_folder());
  EXPECT_TRUE(files.info(home.path() / ".hidden", true)->hidden);
  EXPECT_FALSE(files.info(home.path() / "Docs" / "..", true)->hidden);

  EXPECT_TRUE(files.info(home.path() / "link.txt", false)->link);
  EXPECT_FALSE(files.info(home.path() / "link.txt", true)->link);
  EXPECT_TRUE(files.info(home.path() / "link.txt", true)->is_file());
  EXPECT_TRUE(files.info(home.path() / "dangling", false).has_value());
  EXPECT_FALSE(files.info(home.path() / "dangling", true).has_value());
  EXPECT_FALSE(files.info(home.path() / "missing", true).has_value());
  EXPECT_FALSE(files.info(fs::path(file.native() + std::string("\0x", 2)), true).has_value());
  EXPECT_FALSE(files.info("", true).has_value());
}

TEST(HostFileInformation, CanonicalFollowsLinksAndDots) {
  testing::TempHome home;
  auto file = home.write("Docs/a.txt", "x");
  fs::create_directory_symlink(home.path() / "Docs", home.path() / "Shortcut");
  HostFileInformation files;
  EXPECT_EQ(files.canonical(home.path() / "Shortcut" / "." / "a.txt"), file);
  EXPECT_EQ(files.canonical(home.path() / "Docs" / ".." / "Docs"), home.path() / "Docs");
  EXPECT_FALSE(files.canonical(home.path() / "missing").has_value());
  EXPECT_FALSE(files.canonical(fs::path(file.native() + std::string("\0x", 2))).has_value());
}

TEST(ProcRunningApps, ListsThisProcessByName) {
  auto apps = ProcRunningApps().list();
  auto me = std::find_if(apps.begin(), apps.end(), [](const RunningApp& a) { return a.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(me, apps.end());
  EXPECT_FALSE(me->name.empty());
  EXPECT_TRUE(me->name == "dovrik_tests" ||
              std::find(me->names.begin(), me->names.end(), "dovrik_tests") != me->names.end());
  EXPECT_FALSE(me->foreground);
  EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
}

}  // namespace
}  // namespace dovrik::platform::host
