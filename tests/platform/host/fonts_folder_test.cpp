// The member's fonts folder told to fontconfig: what fontconfig lists after each change, and what its cache
// keeps when nothing changed. fc-cache runs under the temporary home's own fontconfig settings.
#include "platform/host/fonts_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "base/clock.h"
#include "support/font_maker.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

class FontsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(fonts); }

  // The font files under the member's folder that fontconfig lists for this home.
  std::set<std::string> listed() const {
    ProgramRun run;
    run.program = "/usr/bin/env";
    run.arguments = home.fontconfig_environment();
    run.arguments.insert(run.arguments.end(), {"/usr/bin/fc-list", ":", "file"});
    base::FakeClock clock;
    auto done = run_bounded(*home.platform.programs, clock, run, {}, std::nullopt, 1 << 20);
    EXPECT_TRUE(done && done->exit_code == 0);
    std::set<std::string> out;
    std::istringstream lines(done ? done->output : "");
    for (std::string line; std::getline(lines, line);) {
      fs::path file = line.substr(0, line.rfind(':'));
      if (file.parent_path() == fonts) out.insert(file.filename().string());
    }
    return out;
  }

  // Each of fontconfig's cache files: its inode and time of change, which a rewrite renews.
  std::map<std::string, std::pair<ino_t, std::int64_t>> caches() const {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    for (const auto& entry : fs::directory_iterator(home.path() / ".cache" / "fontconfig")) {
      if (entry.path().extension() == ".TAG") continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0)
        out[entry.path().filename().string()] = {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return out;
  }

  void land(const std::string& family) {
    home.write(".local/share/fonts/" + family + ".ttf", testing::make_simple_font(family));
    home.platform.fonts->fonts_changed(fonts, fonts / (family + ".ttf"));
  }

  testing::TempHome home;
  fs::path fonts = *home.platform.fonts->user_fonts();
};

TEST_F(FontsFolderTest, EachChangeIsListedAsSoonAsItIsTold) {
  land("Inter");
  EXPECT_EQ(listed(), (std::set<std::string>{"Inter.ttf"}));
  land("Lato");  // right after the first, most often within the same second
  EXPECT_EQ(listed(), (std::set<std::string>{"Inter.ttf", "Lato.ttf"}));
  fs::remove(fonts / "Inter.ttf");
  home.platform.fonts->fonts_changed(fonts, fonts / "Inter.ttf");
  EXPECT_EQ(listed(), (std::set<std::string>{"Lato.ttf"}));
}

TEST_F(FontsFolderTest, TellingWhenNothingChangedRewritesNoCache) {
  land("Inter");
  auto before = caches();
  ASSERT_FALSE(before.empty());
  home.platform.fonts->fonts_changed(fonts, fonts / "Inter.ttf");
  EXPECT_EQ(caches(), before);
}

}  // namespace
}  // namespace dovrik::platform::host
