#include "computer/path_text.h"

#include <gtest/gtest.h>

namespace dovrik::computer {
namespace {

TEST(DisplayPath, HomeFormUnderTheHomeFolder) {
  const std::string home = "C:\\Users\\ana";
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
  EXPECT_FALSE(same_path("./x", "x"));
}

}  // namespace
}  // namespace dovrik::computer
