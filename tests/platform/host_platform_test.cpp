/*
 * Checks how the host layer reads files and running apps against a real system, using a temporary
 * home and a test X display. The file tests write entries and links, then query the same
 * HostFileInformation with link following on and off, or ask it for canonical paths. The window
 * test opens windows under this process's own id and reads them twice: as raw windows through
 * XcbAppWindows, then as apps through WindowRunningApps on top of the same object. Its first part
 * needs no display, and the rest is skipped or failed when none can be started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/file_info.h"
#include "platform/host/programs.h"
#include "platform/host/running_apps.h"
#include "support/facility.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(HostFileInformation, KindsLinksHiddenNamesAndSizes) {
  testing::TempHome home;
  auto file = home.write("Docs/a.txt", "hello");
  home.write(".hidden/b.txt", "");
  fs::create_symlink(file, home.path() / "link.txt");
  // The link is made to a target that does not exist, so asking about the link and asking about
  // its target must give different answers.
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
  // The last part of this path is "..", which begins with a dot without being a hidden name.
  EXPECT_FALSE(files.info(home.path() / "Docs" / "..", true)->hidden);

  EXPECT_TRUE(files.info(home.path() / "link.txt", false)->link);
  EXPECT_FALSE(files.info(home.path() / "link.txt", true)->link);
  EXPECT_TRUE(files.info(home.path() / "link.txt", true)->is_file());
  EXPECT_TRUE(files.info(home.path() / "dangling", false).has_value());
  EXPECT_FALSE(files.info(home.path() / "dangling", true).has_value());
  EXPECT_FALSE(files.info(home.path() / "missing", true).has_value());
  // The length of 2 keeps the NUL in the name. Passed on as a C string the path would end at the
  // NUL and wrongly find a.txt.
  EXPECT_FALSE(files.info(fs::path(file.native() + std::string("\0x", 2)), true).has_value());
  EXPECT_FALSE(files.info("", true).has_value());
}

TEST(HostFileInformation, CanonicalFollowsLinksAndDots) {
  testing::TempHome home;
  auto file = home.write("Docs/a.txt", "x");
  fs::create_directory_symlink(home.path() / "Docs", home.path() / "Shortcut");
  HostFileInformation files;
  // The result is compared with the path the file was written under, so this also relies on the
  // temporary home's own path holding no links.
  EXPECT_EQ(files.canonical(home.path() / "Shortcut" / "." / "a.txt"), file);
  EXPECT_EQ(files.canonical(home.path() / "Docs" / ".." / "Docs"), home.path() / "Docs");
  EXPECT_FALSE(files.canonical(home.path() / "missing").has_value());
  EXPECT_FALSE(files.canonical(fs::path(file.native() + std::string("\0x", 2))).has_value());
}

TEST(WindowRunningApps, OneAppForEachProgramWithAWindowNamedByItsProgram) {
  // Without a display no app shows a window.
  auto nowhere = std::make_shared<XcbAppWindows>("");
  auto programs = std::make_shared<SpawnPrograms>();
  EXPECT_TRUE(WindowRunningApps(nowhere, programs, nullptr, nullptr).list().empty());
  EXPECT_FALSE(nowhere->close_windows(1));

  testing::XDisplay display;
  if (display.name().empty()) SKIP_OR_FAIL_UNDER_CI("no Xvfb here");
  // The windows carry the test's own process id, so the program behind them is the running test
  // binary, dovrik_tests.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_NE(display.open_window(pid, "  ", 100, 100, 0x0000FF), 0u);  // a blank title lists nothing
  ASSERT_NE(display.open_window(pid, "Tests one", 100, 100, 0xFF0000), 0u);
  ASSERT_NE(display.open_window(pid, "Tests two", 100, 100, 0x00FF00), 0u);
  auto windows = std::make_shared<XcbAppWindows>(display.name());
  auto top = windows->top_windows();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].title, "Tests two");  // the newest is listed first
  auto apps = WindowRunningApps(windows, programs, nullptr, nullptr).list();
  // Two listed windows share one process id and so make one app. Its name comes from the program
  // and not from either title.
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "dovrik_tests");
  EXPECT_EQ(apps[0].process_name, "dovrik_tests");
  EXPECT_EQ(apps[0].names, std::vector<std::string>{"dovrik_tests"});
  EXPECT_EQ(apps[0].pid, pid);
  EXPECT_FALSE(apps[0].front);  // no window manager made one active
  // A window without a window manager's close request is never closed by force.
  EXPECT_FALSE(windows->close_windows(pid));
}

}  // namespace
}  // namespace dovrik::platform::host
