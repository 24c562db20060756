/*
 * Checks which office app is chosen for a file from the desktop's default program. `lay_docx_app`
 * sets that program's name, and the choice is then made again for the same path. A name outside
 * the table gives null even though it is the default, while a name from the table gives its entry.
 * The last test covers the lookup by id.
 */
#include "computer/office/app_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/clock.h"
#include "support/desktop_fixture.h"
#include "support/sandbox_paths.h"
#include "support/temp_home.h"

namespace dovrik::computer::office {
namespace {

namespace fs = std::filesystem;

// The desktop's program for .docx files, under the display name given.
void lay_docx_app(const fs::path& home, const std::string& name) {
  testing::DesktopFixture desktop(home);
  const fs::path entry = desktop.lay_word_processor();
  // Opening the stream empties the entry, so a later call replaces the name. The stream is a
  // temporary, closed at the end of the statement, so the entry is complete before anyone looks it
  // up.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\""
                       << desktop.recorder().string()
                       << "\" %F\nMimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;\n";
}

TEST(AppChoice, OnlyTheFilesOwnAppOfTheTableIsChosenWhereNoMacAppIsPresent) {
  testing::TempHome home;
  // Nothing is laid in this folder, so PATH offers no script runner there to ask about Mac apps.
  testing::PathFor no_script_runner(home.path() / "empty");
  base::RealClock clock;
  const ScriptRunner runner{home.platform.programs.get(), &clock};
  EXPECT_FALSE(mac_app_present(runner, "Pages"));
  EXPECT_EQ(choose_office_app(home.platform.installed_apps.get(), runner, "/d/a.docx"), nullptr);

  lay_docx_app(home.path(), "Word Processor");
  EXPECT_EQ(default_app_name(home.platform.installed_apps.get(), "/d/a.docx"), "Word Processor");
  EXPECT_EQ(choose_office_app(home.platform.installed_apps.get(), runner, "/d/a.docx"), nullptr);

  lay_docx_app(home.path(), "Microsoft Word");
  const OfficeApp* word = choose_office_app(home.platform.installed_apps.get(), runner, "/d/a.docx");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->app, "Microsoft Word");
  lay_docx_app(home.path(), "Pages");
  const OfficeApp* pages = choose_office_app(home.platform.installed_apps.get(), runner, "/d/a.docx");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->app, "Pages");
}

TEST(AppChoice, FindNamedTakesTheFirstIdIgnoringAsciiCase) {
  struct Version {
    std::string id;
    int n;
  };
  auto id_of = [](const Version& v) { return v.id; };
  std::vector<Version> versions{{"v-ABC", 1}, {"v-abc", 2}, {"v-x", 3}};
  // "V-abc" matches both "v-ABC" and "v-abc" once case is ignored; the earlier one wins, hence 1.
  EXPECT_EQ(find_named(versions, "V-abc", id_of)->n, 1);
  EXPECT_FALSE(find_named(versions, "v-y", id_of));
  EXPECT_FALSE(find_named(std::vector<Version>{}, "v-x", id_of));
}

}  // namespace
}  // namespace dovrik::computer::office
