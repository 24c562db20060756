/*
 * Runs the functions that change a computer's settings against a real settings file in a temporary
 * home and reads the outcome back through config_snapshot(). Each test starts with a freshly
 * opened computer whose change signal has been emptied. One test looks at the saving and
 * signalling that go with a change, the others at the rules by which an entry matches what is
 * already listed. Calls inside a test build on each other, so their order matters.
 */
#include "computer/settings_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "support/temp_home.h"

namespace dovrik::computer {
namespace {

using List = std::vector<std::string>;

class SettingsChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    computer = open_computer(home.platform, clock);
    // Drains a signal that opening may have left, so that the first expect_saved() sees only its
    // own step.
    computer->settings_changed().try_take();
  }
  // Each change must rewrite the file and raise the signal, changed or not.
  void expect_saved() {
    EXPECT_TRUE(computer->settings_changed().try_take());
    struct stat st {};
    ASSERT_EQ(::stat(home.settings_file().c_str(), &st), 0);
    // A new inode shows that a new file took the old one's place, which equal contents would not
    // reveal.
    EXPECT_NE(st.st_ino, inode) << "computer.json was not rewritten";
    inode = st.st_ino;
  }
  Config cfg() { return computer->config_snapshot(); }

  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<Computer> computer;
  ino_t inode = 0;
};

TEST_F(SettingsChanges, EveryChangeSavesAndSignalsEvenWhenNothingChanged) {
  Computer& c = *computer;
  // The steps share one computer. switch_on finds /a granted and adds no /home, and remove_server
  // misses because its trailing slash makes the text differ, which is why both lists hold one
  // entry at the end.
  std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"add_folder", [&] { add_folder(c, "/a"); }},
      {"add_folder again", [&] { add_folder(c, "/a"); }},
      {"remove_folder absent", [&] { remove_folder(c, "/zzz"); }},
      {"switch_off", [&] { switch_off(c); }},
      {"switch_on", [&] { switch_on(c, "/home"); }},
      {"set_never_app", [&] { set_never_app(c, "", true); }},
      {"add_server", [&] { add_server(c, "http://x"); }},
      {"remove_server", [&] { remove_server(c, "http://x/"); }},
      {"add_coding_folder", [&] { add_coding_folder(c, "/p", "/p"); }},
      {"add_coding_full_folder", [&] { add_coding_full_folder(c, "/p"); }},
      {"remove_coding_full_folder", [&] { remove_coding_full_folder(c, "/q", nullptr); }},
      {"forget_pairing", [&] { forget_pairing(c); }},
      {"set_finder_off", [&] { set_finder_off(c, true); }},
      {"set_pairing", [&] { set_pairing(c, "t", "a", "u"); }},
  };
  for (auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    expect_saved();
  }
  Config after = cfg();
  EXPECT_EQ(after.folders, List{"/a"});
  EXPECT_EQ(after.servers, List{"http://x"});
  EXPECT_TRUE(after.enabled);
}

TEST_F(SettingsChanges, FolderListsUseTheirOwnMatchTests) {
  add_folder(*computer, "c:\\users\\ana\\docs");
  add_folder(*computer, "C:\\Users\\ana\\Docs");
  EXPECT_EQ(cfg().folders, (List{"c:\\users\\ana\\docs", "C:\\Users\\ana\\Docs"}));

  // Slash direction, a trailing slash, a . segment and the drive letter's case do not make a new
  // entry here, but the case of a folder name does: four adds leave two entries, in the first
  // spelling given.
  add_coding_full_folder(*computer, "C:\\Users\\ana\\proj");
  add_coding_full_folder(*computer, "C:/Users/ana/proj/");
  add_coding_full_folder(*computer, "c:\\Users\\ana\\.\\proj");
  add_coding_full_folder(*computer, "C:\\Users\\Ana\\proj");
  EXPECT_EQ(cfg().coding_full, (List{"C:\\Users\\ana\\proj", "C:\\Users\\Ana\\proj"}));

  add_coding_folder(*computer, "C:\\Users\\ana\\proj", "C:\\Users\\ana\\proj");
  add_coding_folder(*computer, "C:/Users/ana/proj/", "C:/Users/ana/proj/");
  EXPECT_EQ(cfg().coding, List{"C:\\Users\\ana\\proj"});
}

TEST_F(SettingsChanges, RemovalsMatchTextOrMemberFacingForm) {
  std::string home_text = home.path().string();
  add_folder(*computer, home_text + "/Documents");
  add_folder(*computer, "~/Documents");
  add_folder(*computer, "/other");
  // The trailing slash makes this miss all three entries. Without it, one call takes out two: the
  // literal ~/Documents and the full home path that shortens to it.
  remove_folder(*computer, "~/Documents/");
  EXPECT_EQ(cfg().folders.size(), 3u);
  remove_folder(*computer, "~/Documents");
  EXPECT_EQ(cfg().folders, List{"/other"});

  add_server(*computer, "http://127.0.0.1:9");
  remove_server(*computer, "http://127.0.0.1:9/");
  EXPECT_EQ(cfg().servers, List{"http://127.0.0.1:9"});
  remove_server(*computer, "http://127.0.0.1:9");
  EXPECT_TRUE(cfg().servers.empty());
}

TEST_F(SettingsChanges, RemovingAFullControlFolderStopsItsSessionsAnyway) {
  std::string home_text = home.path().string();
  add_coding_full_folder(*computer, home_text + "/proj");
  std::vector<std::string> stopped;
  // The match ignores what surrounds the path, treats ~ as the home folder and drops the slashes
  // at the end, while the callback gets the text exactly as it was passed in, listed or not.
  remove_coding_full_folder(*computer, "\xE2\x80\x83 ~/proj// ", [&](std::string_view f) { stopped.emplace_back(f); });
  EXPECT_TRUE(cfg().coding_full.empty());
  remove_coding_full_folder(*computer, "/not/listed", [&](std::string_view f) { stopped.emplace_back(f); });
  EXPECT_EQ(stopped, (List{"\xE2\x80\x83 ~/proj// ", "/not/listed"}));
  EXPECT_EQ(folder_key(" / "), "");
}

TEST_F(SettingsChanges, NeverAppsReplaceInAnyAsciiCase) {
  // Word goes out and WORD is appended, so the new spelling lands behind Excel.
  set_never_app(*computer, "Word", true);
  set_never_app(*computer, "Excel", true);
  set_never_app(*computer, "WORD", true);
  EXPECT_EQ(cfg().never_apps, (List{"Excel", "WORD"}));
  set_never_app(*computer, "excel", false);
  set_never_app(*computer, "Paint", false);
  EXPECT_EQ(cfg().never_apps, List{"WORD"});
}

TEST_F(SettingsChanges, SwitchOnGrantsTheHomeFolderOnlyWhenNoneIsGranted) {
  switch_on(*computer, "/home/ana");
  EXPECT_EQ(cfg().folders, List{"/home/ana"});
  switch_off(*computer);
  EXPECT_FALSE(cfg().enabled);
  EXPECT_EQ(cfg().folders, List{"/home/ana"});
  add_folder(*computer, "/x");
  // Two folders are granted by now, so /elsewhere is not added.
  switch_on(*computer, "/elsewhere");
  EXPECT_EQ(cfg().folders, (List{"/home/ana", "/x"}));

  set_finder_off(*computer, false);
  EXPECT_TRUE(cfg().finder_off);
  set_pairing(*computer, "t", "https://a", "u");
  forget_pairing(*computer);
  EXPECT_FALSE(cfg().pairing.has_value());
}

}  // namespace
}  // namespace dovrik::computer
