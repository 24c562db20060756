// The laid Figma plugin following the carried one at start: only what differs is laid again, each file whole,
// and the pairing its page holds is kept.
#include <gtest/gtest.h>

#include <fstream>

#include "computer/set_up/figma_plugin.h"
#include "computer/set_up/hand_files.h"
#include "computer/set_up/plugin_follow.h"
#include "support/faulty_file_writes.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;

// Opens the line that follow() returns when something was laid again. The names of the files come
// after it.
constexpr const char* kFollows = "the Figma plugin laid here follows this copy: ";

// Holds two sets of the plugin's files in one temporary home: the carried ones under program() and
// the laid ones under the data folder. A test makes them differ and then calls follow().
class PluginFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the program's folder, whose carried files a test changes as an update would.
    fs::create_directories(program());
    // Copied so that a test can change or remove carried files without touching the source tree.
    // The program folder has to exist first, because the copy creates "hands" but not its parents.
    fs::copy(fs::path(DOVRIK_SOURCE_DIR) / "src" / "computer" / "set_up" / "hands", program() / "hands",
             fs::copy_options::recursive);
    // Points the look-up of the carried files at the copy instead of the folder of the test
    // binary.
    home.programs->set_own_executable(program() / "dovrik");
  }

  fs::path program() const { return home.path() / "program"; }
  fs::path carried(const std::string& name) const { return program() / "hands" / "figma" / name; }
  fs::path laid(const std::string& name) const { return home.data_folder() / "hands" / "figma" / name; }
  std::string read(const fs::path& file) const { return testing::read_file(file); }
  void write(const fs::path& file, std::string_view bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The page a paired set-up would have laid, built from the carried page as it is now. After a
  // test changes that page, this returns the changed one.
  std::string paired_page(const std::string& pairing) const {
    return inject_pairing(read(carried("ui.html")), pairing).first;
  }
  // Laid as a set-up lays it.
  void lay(const std::string& pairing) {
    write(laid("manifest.json"), read(carried("manifest.json")));
    write(laid("code.js"), read(carried("code.js")));
    write(laid("ui.html"), paired_page(pairing));
  }
  // Returns the line to log, or an empty optional when there was nothing to do.
  std::optional<std::string> follow() { return follow_laid_plugin(home.platform, lock); }

  testing::TempHome home;
  std::mutex lock;
};

TEST_F(PluginFollow, NothingLaidWritesNothingAndSaysNothing) {
  EXPECT_EQ(follow(), std::nullopt);
  // An empty name gives the laid folder itself: a plugin that was never set up must not appear
  // through the follow.
  EXPECT_FALSE(fs::exists(laid("")));
}

TEST_F(PluginFollow, FilesEqualToTheCarriedOnesWithTheirPairingStayUntouched) {
  lay("ab.cd");
  // The content could not tell a rewrite with the same bytes from no write at all, so the time of
  // the last write is compared. The laid page differs from the carried one by its pairing, and
  // that alone must not count as a difference.
  auto written = fs::last_write_time(laid("ui.html"));
  EXPECT_EQ(follow(), std::nullopt);
  EXPECT_EQ(fs::last_write_time(laid("ui.html")), written);
}

TEST_F(PluginFollow, AChangedCodeIsLaidAgainAloneAndThePairingIsNeverInTheLine) {
  lay("ab.cd");
  write(carried("code.js"), "figma.showUI(__html__); // 2\n");
  auto line = follow();
  EXPECT_EQ(line, std::string(kFollows) + "code.js laid again");
  EXPECT_EQ(line->find("ab.cd"), std::string::npos);
  EXPECT_EQ(read(laid("code.js")), "figma.showUI(__html__); // 2\n");
  EXPECT_EQ(read(laid("ui.html")), paired_page("ab.cd"));
  // The new file is first made under this hidden name, which must be gone once it has replaced the
  // old one.
  EXPECT_FALSE(fs::exists(laid(".code.js.dovrik")));
}

TEST_F(PluginFollow, AChangedPageKeepsTheLaidPairing) {
  // This pairing uses capitals, a digit, a dash and an underscore, so it shows that the kinds of
  // character the form allows come through unchanged.
  lay("Ab-1.c_D");
  write(carried("ui.html"), "<p>2</p><script>window.DOVRIK_PAIR = \"\";</script>");
  EXPECT_EQ(follow(), std::string(kFollows) + "ui.html laid again");
  EXPECT_EQ(read(laid("ui.html")), "<p>2</p><script>window.DOVRIK_PAIR = \"Ab-1.c_D\";</script>");
}

TEST_F(PluginFollow, APageWithAPairingNotInFormIsReplacedAsCarried) {
  // Three parts and a space break the form, so the page is laid as carried, with an empty pairing.
  // The empty string makes the laid page equal to the carried one, so there nothing is written and
  // no line returned.
  for (std::string pairing : {"ab.cd.ef", "ab.c d", ""}) {
    lay("x.y");
    std::string page = read(carried("ui.html"));
    std::string laid_page = page;
    // 24 is the length of the replaced text, window.DOVRIK_PAIR = "";, and has to change with it.
    laid_page.replace(laid_page.find("window.DOVRIK_PAIR = \"\";"), 24, "window.DOVRIK_PAIR = \"" + pairing + "\";");
    write(laid("ui.html"), laid_page);
    EXPECT_EQ(follow(), pairing.empty() ? std::nullopt : std::optional(std::string(kFollows) + "ui.html laid again"))
        << pairing;
    EXPECT_EQ(read(laid("ui.html")), page) << pairing;
  }
}

TEST_F(PluginFollow, EveryFileThatDiffersOrIsGoneIsLaidAgainInOrder) {
  lay("ab.cd");
  // Three different reasons to lay a file again: one is gone, one was changed where it is laid,
  // and one is new on the carried side.
  fs::remove(laid("code.js"));
  write(laid("manifest.json"), "{}");
  write(carried("ui.html"), "new page");
  EXPECT_EQ(follow(), std::string(kFollows) + "manifest.json, code.js, ui.html laid again");
  EXPECT_EQ(read(laid("manifest.json")), read(carried("manifest.json")));
  EXPECT_EQ(read(laid("code.js")), read(carried("code.js")));
  // The new page has no place for a pairing, so it is laid exactly as carried.
  EXPECT_EQ(read(laid("ui.html")), "new page");
}

TEST_F(PluginFollow, CarriedFilesMissingChangeNothing) {
  lay("ab.cd");
  write(laid("code.js"), "old");
  fs::remove(carried("ui.html"));
  auto line = follow();
  // The home folder is shortened to "~" in the line.
  EXPECT_EQ(line, "the Figma plugin laid here could not follow this copy: ~/program/hands/figma/ui.html: No such file "
                  "or directory");
  // The missing page is the last of the three files, yet code.js before it was not replaced. The
  // carried files must therefore be read before the first write, or a broken copy would leave a
  // mix of old and new.
  EXPECT_EQ(read(laid("code.js")), "old");
}

TEST_F(PluginFollow, EachFileLaidAgainIsMadeWholeBesideItThenRenamedOverIt) {
  lay("ab.cd");
  write(laid("manifest.json"), "{}");
  // Put in after lay(), which writes through its own streams, so the recorded steps belong to the
  // follow.
  auto faulty = std::make_shared<testing::FaultyFileWrites>();
  home.platform.writes = faulty;
  EXPECT_EQ(follow(), std::string(kFollows) + "manifest.json laid again");
  // The steps name the resolved path, so symbolic links in the temporary folder's path have to be
  // resolved here as well.
  fs::path folder = fs::canonical(laid(""));
  // The order guards against a crash: the bytes reach the disk before the rename, so the final
  // name cannot point at a half-written file, and flushing the folder makes the rename itself
  // last.
  EXPECT_EQ(faulty->steps(), (std::vector<std::string>{
                                "flush " + (folder / ".manifest.json.dovrik").string(),
                                "rename " + (folder / ".manifest.json.dovrik").string() + " over " +
                                    (folder / "manifest.json").string(),
                                "flush folder " + folder.string()}));
}

TEST_F(PluginFollow, AFileThatCannotBeReplacedStopsTheFollowAndLeavesNoTemporaryFile) {
  lay("ab.cd");
  fs::remove(laid("code.js"));
  // A folder that is not empty cannot be replaced by a file, so the rename over code.js fails.
  write(laid("code.js") / "in the way", "x");
  write(laid("ui.html"), "old page");
  EXPECT_EQ(follow(), "the Figma plugin laid here could not follow this copy: code.js: Is a directory");
  // The page comes after code.js and also differs, so its old content shows that the follow ended
  // at the first failure.
  EXPECT_EQ(read(laid("ui.html")), "old page");
  EXPECT_FALSE(fs::exists(laid(".code.js.dovrik")));
}

}  // namespace
}  // namespace dovrik::plugins
