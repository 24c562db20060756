/*
 * Pins down how paths are compared, split and shown, for POSIX and Windows spellings alike. The
 * paths are plain strings and no test creates a file. Comparison and display share one rule: whole
 * names are matched, and letter case is ignored for the drive letter alone.
 */
#include "computer/path_text.h"

#include <gtest/gtest.h>

namespace dovrik::computer {
namespace {

TEST(PathStartsWith, ComponentWiseNeverByText) {
  // Docs2 is not under Docs, because names are matched whole. Doubled separators and inner dots
  // drop out, but a leading root counts. An empty prefix holds nothing, while "/" holds
  // "/anything". The long prefix counts too: a path written with it is not under the same folder
  // written without it.
  struct Case {
    std::string_view path, prefix;
    bool holds;
  } cases[] = {
      {"/home/ana/Docs/a.txt", "/home/ana/Docs", true},
      {"/home/ana/Docs", "/home/ana/Docs", true},
      {"/home/ana/Docs2/a.txt", "/home/ana/Docs", false},
      {"/home/ana/Docs", "/home/ana/Docs/", true},
      {"/home/ana", "/home/ana/Docs", false},
      {"/home//ana/./Docs/a", "/home/ana/Docs", true},
      {"home/ana/Docs", "/home/ana/Docs", false},
      {"/anything", "/", true},
      {"/anything", "", false},
      {"C:\\Users\\ana\\Documents\\a.txt", "c:/Users/ana/Documents", true},
      {"C:\\Users\\ana\\Documents\\a.txt", "C:\\Users\\Ana\\Documents", false},
      {"\\\\?\\C:\\Users\\ana\\x", "\\\\?\\c:\\Users\\ana", true},
      {"\\\\?\\C:\\Users\\ana\\x", "C:\\Users\\ana", false},
      {"C:\\Users\\ana\\x", "\\\\?\\C:\\Users\\ana", false},
      {"\\\\server\\share\\a", "\\\\server\\share", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.path, c.prefix), c.holds) << c.path << " / " << c.prefix;
}

TEST(SamePath, DriveLetterCaseOnlyWhereADriveStands) {
  EXPECT_TRUE(same_path("C:\\Users\\ana", "c:/Users/ana/"));
  EXPECT_TRUE(same_path("\\\\?\\C:\\x", "\\\\?\\c:\\x"));
  // Here "c:" is an ordinary name below a folder, not a drive, so its case matters.
  EXPECT_FALSE(same_path("/data/c:", "/data/C:"));
  EXPECT_FALSE(same_path("C:\\Users\\ana", "C:\\users\\ana"));
}

TEST(PathNames, NamesWithoutRootOrSeparators) {
  EXPECT_EQ(path_names("/home/ana//.ssh/"), (std::vector<std::string_view>{"home", "ana", ".ssh"}));
  // The question mark of the long prefix stays as a name, and the drive keeps its colon.
  EXPECT_EQ(path_names("\\\\?\\C:\\a"), (std::vector<std::string_view>{"?", "C:", "a"}));
  EXPECT_TRUE(path_names("/").empty());
}

TEST(DisplayPath, HomeFormAndLongPrefix) {
  EXPECT_EQ(display_path("\\\\?\\C:\\Users\\ana\\Documents\\a.txt", "C:\\Users\\ana"), "~/Documents/a.txt");
  EXPECT_EQ(display_path("c:\\Users\\ana\\Documents", "C:\\Users\\ana"), "~/Documents");
  // The long prefix is dropped outside the home folder too, and the backslashes stay as they were.
  EXPECT_EQ(display_path("\\\\?\\D:\\Data", "C:\\Users\\ana"), "D:\\Data");
  EXPECT_EQ(display_path("/home/ana/Docs/a", "/home/ana"), "~/Docs/a");
  EXPECT_EQ(display_path("/home/ana2/a", "/home/ana"), "/home/ana2/a");
}

TEST(DisplayPath, HomeFormUnderTheHomeFolder) {
  const std::string home = "C:\\Users\\ana";
  // The home folder itself is shown with a trailing slash, "~/". Paths below it get forward
  // slashes; others, such as the one under "anabel" or the one with a lower-case "users", keep
  // their own. A bare long prefix leaves an empty text.
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"C:\\Users\\ana\\Documents\\Clients\\notes.txt", "~/Documents/Clients/notes.txt"},
      {"\\\\?\\C:\\Users\\ana\\Pictures", "~/Pictures"},
      {"c:\\Users\\ana\\Desktop", "~/Desktop"},
      {"C:\\Users\\ana", "~/"},
      {"C:\\Users\\anabel\\x.txt", "C:\\Users\\anabel\\x.txt"},
      {"C:\\users\\ana\\x.txt", "C:\\users\\ana\\x.txt"},
      {"\\\\?\\D:\\Work\\plan.xlsx", "D:\\Work\\plan.xlsx"},
      {"", ""},
      {"\\\\?\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_path(c.path, home), c.shown) << c.path;
}

TEST(DisplayPath, ThisMachinesPaths) {
  EXPECT_EQ(display_path("/home/ana/Docs/a.txt", "/home/ana"), "~/Docs/a.txt");
  EXPECT_EQ(display_path("/home/ana", "/home/ana"), "~/");
  EXPECT_EQ(display_path("/home/anabel", "/home/ana"), "/home/anabel");
  EXPECT_EQ(display_path("home/ana/x", "/home/ana"), "home/ana/x");
}

TEST(SamePath, ComponentsDriveCaseAndDots) {
  EXPECT_TRUE(same_path("C:\\Users\\ana\\proj", "c:/Users/ana/proj/"));
  EXPECT_TRUE(same_path("C:\\Users\\ana\\proj", "C:\\Users\\ana\\.\\proj"));
  EXPECT_TRUE(same_path("C:\\Users\\\\ana\\proj", "C:/Users/ana/proj"));
  EXPECT_FALSE(same_path("C:\\Users\\ana\\proj", "C:\\Users\\Ana\\proj"));
  EXPECT_FALSE(same_path("C:\\Users\\ana\\proj", "C:\\Users\\ana\\proj2"));
  EXPECT_FALSE(same_path("/home/ana", "home/ana"));
  EXPECT_TRUE(same_path("./x", "./x"));
  // A dot inside a path is dropped, but a leading one is kept, so "./x" equals itself and not "x".
  EXPECT_FALSE(same_path("./x", "x"));
}

}  // namespace
}  // namespace dovrik::computer
