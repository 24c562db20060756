/*
 * Checks how a workspace name becomes a folder name, how item names sort into usable, ignored and
 * disposable, and how a place's folder is cleared away. The name and path checks are tables of
 * strings. The CleanPlaceFolder tests build a tree in a temporary home, call clean_place_folder
 * with the base folder and the place, and compare what is left, because that function deletes from
 * disk and must spare members' files.
 */
#include "computer/finder/place_names.h"

#include <gtest/gtest.h>

#include "support/folder_snapshot.h"
#include "support/temp_home.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;

TEST(PlaceFolderName, MakesANameEveryPlatformHolds) {
  struct Case {
    std::string name, folder;
  } cases[] = {
      {"Q3: Plans / Budget?", "Q3 Plans Budget"},
      {"Plans\t  2024", "Plans 2024"},
      {"Notes...", "Notes"},
      {"...", "workspace"},
      {"", "workspace"},
      {"CON", "workspace CON"},
      {"con.txt", "workspace contxt"},
      {"COM1", "workspace COM1"},
      {"COM10", "COM10"},
      {"COMX", "COMX"},
      {"LPT", "LPT"},
      {"***", "workspace"},
      {"/", "workspace"},
      {"\x01\x02\x1f", "workspace"},
      {"  Été\u00a0à\u3000Paris  ", "Été à Paris"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_folder_name(c.name), c.folder) << c.name;

  // The 78 letters, dot and space make 80 characters. The cut therefore ends in ". ", which must
  // be trimmed after cutting, not just before, to leave 78.
  std::string long_name = std::string(78, 'a') + ". " + std::string(20, 'b');
  EXPECT_EQ(place_folder_name(long_name), std::string(78, 'a'));
  std::string wide;
  // In UTF-8 each é is two bytes, so 80 of them fill 160 bytes. Counting bytes would keep only 40.
  for (int i = 0; i < 100; ++i) wide += "é";
  EXPECT_EQ(place_folder_name(wide).size(), 160u) << "80 characters, not bytes";
}

TEST(PlaceFolderName, UsableAndIgnoredNames) {
  for (const char* yes : {"a b", "COM10", "report.docx", "con2"}) EXPECT_TRUE(is_usable_name(yes)) << yes;
  // A reserved device name is refused in either case and with extensions after it, as in
  // "nul.tar.gz". "con2" passes above because CON takes no digit.
  for (const char* no : {"", "name.", "name ", "nul.tar.gz", "Nul", "a\x1f", "a:b", "LPT9"})
    EXPECT_FALSE(is_usable_name(no)) << no;
  for (const char* yes : {"Thumbs.db", "DESKTOP.INI", "~$report.docx", ".~lock.a.odt#", "._photo.jpg", "notes.TMP",
                          "~WRL0001", "1A2B3C4D", ".DS_Store"})
    EXPECT_TRUE(is_ignored_name(yes)) << yes;
  // The near misses set the edges of the pattern: eight hexadecimal digits are ignored, but a G
  // among them or a ninth digit makes an ordinary name.
  for (const char* no : {"~notes.txt", "1A2B3C4G", "1A2B3C4D5", "report.docx"}) EXPECT_FALSE(is_ignored_name(no)) << no;
}

TEST(PlaceFolderName, OnlyLitterAndLockFilesAreDisposable) {
  for (const char* yes : {"Thumbs.db", "desktop.ini", ".DS_Store", "~$doc.docx", ".~lock.a.odt#", "._photo.jpg"})
    EXPECT_TRUE(is_disposable_name(yes)) << yes;
  // Disposable is narrower than ignored, since these files get deleted. "notes.tmp" and "~WRL0001"
  // are ignored names but could hold a member's work, so they stay.
  for (const char* no : {"20240101", "notes.tmp", "~WRL0001", "report.docx", "~notes"})
    EXPECT_FALSE(is_disposable_name(no)) << no;
}

TEST(PlaceFolderName, LiesWithinComparesWholeComponents) {
  EXPECT_TRUE(lies_within("/home/ana/dovrik/Plans", "/home/ana/dovrik"));
  EXPECT_TRUE(lies_within("/home/ana/dovrik", "/home/ana/dovrik/"));
  EXPECT_TRUE(lies_within("/home/ana/dovrik/", "/home/ana/dovrik"));
  EXPECT_FALSE(lies_within("/home/ana/dovrik2/Plans", "/home/ana/dovrik"));
  // The leading components match the base, yet ".." leads out to /home/ana/.ssh, so a plain prefix
  // comparison is not enough.
  EXPECT_FALSE(lies_within("/home/ana/dovrik/../.ssh", "/home/ana/dovrik"));
  EXPECT_FALSE(lies_within("/home/ana", "/home/ana/dovrik"));
  EXPECT_FALSE(lies_within("dovrik/Plans", "/home/ana/dovrik"));
  EXPECT_FALSE(lies_within("/home/ana/dovrik\\x", "/home/ana/dovrik\\"));
}

class CleanPlaceFolder : public ::testing::Test {
 protected:
  fs::path at(const std::string& relative) const { return home.path() / relative; }
  fs::path base() const { return places_base_folder(home.path()); }
  testing::TempHome home;
};

TEST_F(CleanPlaceFolder, KeepsMemberFilesRemovesTheLockFileAndNeverReachesThroughALink) {
  home.write("keep.txt", "the member's");
  home.write("dovrik/Plans/~$doc.docx", "lock");
  home.write("dovrik/Plans/20240101", "a member file");
  home.write("dovrik/Plans/notes.tmp", "a member file too");
  // The link points at an ancestor of the place. Following it would reach keep.txt and then come
  // round to Plans again.
  fs::create_directory_symlink(home.path(), at("dovrik/Plans/home"));
  home.write("dovrik/Plans/Sub/Thumbs.db", "litter");

  clean_place_folder(base(), at("dovrik/Plans"));

  auto left = testing::folder_snapshot(at("dovrik/Plans"));
  EXPECT_EQ(left.count("~$doc.docx"), 0u);
  EXPECT_EQ(left.count("Sub/Thumbs.db"), 0u);
  EXPECT_EQ(left.at("20240101"), "a member file");
  EXPECT_EQ(left.at("notes.tmp"), "a member file too");
  EXPECT_TRUE(fs::is_symlink(at("dovrik/Plans/home")));
  EXPECT_EQ(home.read("keep.txt"), "the member's");
}

TEST_F(CleanPlaceFolder, AFolderOfLitterAndSyncedPlaceholdersGoesAndThenTheEmptyBase) {
  home.write("dovrik/Plans/desktop.ini", "x");
  home.write("dovrik/Plans/Sub/~$a.xlsx", "x");
  home.write("dovrik/Plans/Sub/synced.pdf", "x");
  fs::create_directories(at("dovrik/Plans/Empty"));
  // The callback marks synced.pdf as a placeholder, which lets it go like litter. Without that
  // answer it would count as an ordinary file and hold its folders in place.
  clean_place_folder(base(), at("dovrik/Plans"), [](const fs::path& p) { return p.filename() == "synced.pdf"; });
  EXPECT_FALSE(fs::exists(at("dovrik")));
}

TEST_F(CleanPlaceFolder, TheBaseStaysWhileItHoldsOtherPlaces) {
  home.write("dovrik/Plans/desktop.ini", "x");
  fs::create_directories(at("dovrik/Other"));
  clean_place_folder(base(), at("dovrik/Plans"));
  EXPECT_FALSE(fs::exists(at("dovrik/Plans")));
  EXPECT_TRUE(fs::exists(at("dovrik/Other")));
}

TEST_F(CleanPlaceFolder, AnOrdinaryFileDeepInsideKeepsEverything) {
  home.write("dovrik/Plans/desktop.ini", "x");
  home.write("dovrik/Plans/a/b/c/report.docx", "work");
  auto before = testing::folder_snapshot(at("dovrik"));
  clean_place_folder(base(), at("dovrik/Plans"), [](const fs::path&) { return false; });
  // Litter still goes when the place itself must stay, so the expected tree is the earlier one
  // less this single entry.
  before.erase("Plans/desktop.ini");
  EXPECT_EQ(testing::folder_snapshot(at("dovrik")), before);
}

TEST_F(CleanPlaceFolder, NothingOutsideTheBaseOrBehindALinkIsTouched) {
  home.write("Elsewhere/desktop.ini", "x");
  clean_place_folder(base(), at("Elsewhere"));
  clean_place_folder(base(), at("dovrik/../Elsewhere"));
  EXPECT_TRUE(fs::exists(at("Elsewhere/desktop.ini")));

  fs::create_directories(base());
  // The link's own path is inside the base, but its target is not. Both the target's content and
  // the link have to survive.
  fs::create_directory_symlink(at("Elsewhere"), at("dovrik/Linked"));
  clean_place_folder(base(), at("dovrik/Linked"));
  EXPECT_TRUE(fs::exists(at("Elsewhere/desktop.ini")));
  EXPECT_TRUE(fs::is_symlink(at("dovrik/Linked")));
  // An empty path and a missing folder must be accepted quietly; an exception here would fail the
  // test.
  clean_place_folder(base(), {});
  clean_place_folder(base(), at("dovrik/Missing"));
}

}  // namespace
}  // namespace dovrik::computer::finder
