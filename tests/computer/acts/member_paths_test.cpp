/*
 * Checks that a path written with ~ resolves to the file under the temporary home when its folder
 * was granted by its full path.
 */
#include "computer/acts/member_paths.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "computer/computer.h"
#include "support/temp_home.h"

namespace dovrik::computer::acts {
namespace {

namespace fs = std::filesystem;

TEST(ResolveMemberPath, SmokeGrantedFile) {
  testing::TempHome home;
  base::FakeClock clock;
  Computer c(home.settings_file(), Config{}, home.platform, clock);
  home.write("Documents/a.txt", "x");
  std::vector<std::string> folders{(home.path() / "Documents").string()};
  // The folder and the request are spelled differently, so both must lead to one place.
  auto r = resolve_member_path(c, folders, "~/Documents/a.txt", true);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, home.path() / "Documents" / "a.txt");
}

}  // namespace
}  // namespace dovrik::computer::acts
