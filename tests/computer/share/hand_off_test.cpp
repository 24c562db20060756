/*
 * Follows shared files through both halves of a hand-off: hand_off_shared_files copies them into a
 * new folder under the share's in folder and writes item.json there, and read_shared_item turns
 * that folder back into a workspace and a list of files. The bool from the first half says whether
 * the start was a share at all, not whether anything was written, so the tests look into the in
 * folder to see what was made. The last test checks the file name rule by itself.
 */
#include "computer/share/hand_off.h"

#include <gtest/gtest.h>

#include "share_fixture.h"
#include "support/faulty_file_writes.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class HandOff : public ShareTest {
 protected:
  // Puts the program name and --share in front, so that the paths begin at the third argument.
  bool hand_off(std::vector<std::string> paths, const fs::path& working_folder = {}) {
    std::vector<std::string> args{"dovrik", "--share"};
    args.insert(args.end(), paths.begin(), paths.end());
    return hand_off_shared_files(share.get(), *home.platform.writes, args, working_folder);
  }
  std::string at(const std::string& relative) const { return (home.path() / relative).string(); }
};

TEST_F(HandOff, CopiesTheFilesBesideItemJsonUnderAFreshId) {
  list_workspaces(R"({"workspaces":[{"id":"w1","name":"Team"},{"id":"w2","name":"Home"}]})");
  home.write("t/a.pdf", "first");
  home.write("t/b/a.pdf", "second");
  home.write("t/notes.txt", "notes");
  EXPECT_TRUE(hand_off({at("t/a.pdf"), at("t/b/a.pdf"), at("t/notes.txt")}));

  auto made = hand_offs();
  ASSERT_EQ(made.size(), 1u);
  std::string id = made[0].filename().string();
  // The folder name has the shape of a version 4 UUID: 36 characters, with the version digit after
  // 8 + 1 + 4 + 1 = 14 others.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  // Both files of one name are shared; the later one is numbered.
  EXPECT_EQ(read_file(made[0] / "item.json"),
            R"({"workspace":"w1","files":["a.pdf","a 2.pdf","notes.txt"],"from":"send_to"})");
  EXPECT_EQ(read_file(made[0] / "a.pdf"), "first");
  EXPECT_EQ(read_file(made[0] / "a 2.pdf"), "second");
  EXPECT_EQ(read_file(made[0] / "notes.txt"), "notes");
  // Three copies and item.json; a leftover temporary file would make it five.
  EXPECT_EQ(std::distance(fs::directory_iterator(made[0]), fs::directory_iterator()), 4);
  // Copied, never moved.
  EXPECT_EQ(home.read("t/b/a.pdf"), "second");
  EXPECT_EQ(home.read("t/a.pdf"), "first");

  auto item = read_shared_item(*home.platform.writes, made[0]);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->workspace, "w1");
  ASSERT_EQ(item->files.size(), 3u);
  EXPECT_EQ(item->files[0].name, "a.pdf");
  EXPECT_EQ(item->files[0].path, made[0] / "a.pdf");
  EXPECT_EQ(item->files[1].name, "a 2.pdf");
  EXPECT_EQ(item->files[2].name, "notes.txt");
}

TEST_F(HandOff, NothingIsWrittenWithoutAPlainFileToShare) {
  home.write("t/a.pdf", "a");
  fs::create_directories(home.path() / "folder");
  fs::create_symlink(home.path() / "t/a.pdf", home.path() / "link.pdf");
  struct Case {
    std::vector<std::string> args;
    bool result;
  };
  // Without --share the result is false even with a good path. The last case lists a folder, a
  // missing file, a link, a name with no file behind it and an empty text, and all of them are
  // passed over.
  for (const Case& c : std::vector<Case>{
           {{"dovrik"}, false},
           {{"dovrik", "--hidden", at("t/a.pdf")}, false},
           {{"dovrik", "--share"}, true},
           {{"dovrik", "--share", at("folder"), at("missing.pdf"), at("link.pdf"), "--hidden", ""}, true},
       }) {
    EXPECT_EQ(hand_off_shared_files(share.get(), *home.platform.writes, c.args), c.result) << c.args.size();
    EXPECT_TRUE(hand_offs().empty());
  }
  // Without a share folder the hand-off is dropped, but the start still counts as a share.
  EXPECT_TRUE(hand_off_shared_files(nullptr, *home.platform.writes, {"dovrik", "--share", at("t/a.pdf")}));
  EXPECT_TRUE(hand_offs().empty());
}

TEST_F(HandOff, AnOptionWordAfterShareIsAPathLikeTheOthers) {
  home.write("work/--hidden", "named like an option");
  EXPECT_TRUE(hand_off({"--hidden"}, home.path() / "work"));
  ASSERT_EQ(hand_offs().size(), 1u);
  EXPECT_EQ(read_file(hand_offs()[0] / "--hidden"), "named like an option");
}

TEST_F(HandOff, ARelativePathIsTakenFromTheFolderOfTheStartThatNamedIt) {
  home.write("elsewhere/a.txt", "theirs");
  home.write("a.txt", "not this one");
  EXPECT_TRUE(hand_off({"a.txt"}, home.path() / "elsewhere"));
  ASSERT_EQ(hand_offs().size(), 1u);
  EXPECT_EQ(read_file(hand_offs()[0] / "a.txt"), "theirs");
}

TEST_F(HandOff, WithoutWorkspacesJsonOrWithOnlyDottedNamesTheItemSaysWhatIsMissing) {
  home.write("t/.hidden", "h");
  home.write("t/a.pdf", "a");
  EXPECT_TRUE(hand_off({at("t/.hidden")}));
  ASSERT_EQ(hand_offs().size(), 1u);
  fs::path first = hand_offs()[0];
  // The dotted file is a plain file, so a hand-off is made, but its name is refused and files
  // stays empty. Both parts are missing here, and the workspace is the one complained of first.
  EXPECT_EQ(read_file(first / "item.json"), R"({"workspace":"","files":[],"from":"send_to"})");
  EXPECT_EQ(read_shared_item(*home.platform.writes, first).error(), "No workspace was picked.");

  list_workspaces(R"({"workspaces":[{"id":"w1","name":"Team"}]})");
  fs::remove_all(first);
  EXPECT_TRUE(hand_off({at("t/.hidden")}));
  ASSERT_EQ(hand_offs().size(), 1u);
  EXPECT_EQ(read_shared_item(*home.platform.writes, hand_offs()[0]).error(), "Nothing that was shared could be added.");
}

TEST_F(HandOff, ACopyThatFailsPartWayLeavesNoHandOff) {
  testing::FaultyFileWrites writes;
  writes.write_error = std::make_error_code(std::errc::no_space_on_device);
  home.write("t/a.pdf", std::string(300'000, 'a'));
  EXPECT_TRUE(hand_off_shared_files(share.get(), writes, {"dovrik", "--share", at("t/a.pdf")}));
  // hand_offs() lists dotted names too, so a half-made folder left behind would fail this.
  EXPECT_TRUE(hand_offs().empty());
}

TEST_F(HandOff, ItemJsonIsReadBackForgivingWhatCanBeForgiven) {
  fs::path h = folder() / "in" / "h1";
  fs::create_directories(h);
  // Rewrites item.json for each case and reads the same folder again.
  auto item = [&](const std::string& json) {
    home.write(".config/com.dovrik.desktop/share/in/h1/item.json", json);
    return read_shared_item(*home.platform.writes, h);
  };
  home.write(".config/com.dovrik.desktop/share/in/h1/a.pdf", "a");
  home.write(".config/com.dovrik.desktop/share/in/h1/.b", "b");
  fs::create_directories(h / "folder");
  fs::create_symlink(h / "a.pdf", h / "link.pdf");

  // Dropped are the number, the missing file, the path with a slash, the dotted name, the folder
  // and the link. a.pdf is listed twice and kept twice, which gives the size of 2.
  auto read = item(R"({"workspace":"  w1 \n","files":[1,"gone.pdf","a.pdf","../a.pdf",".b","folder","link.pdf","a.pdf"],"x":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->workspace, "w1");
  ASSERT_EQ(read->files.size(), 2u) << "entries are not compared with each other";
  EXPECT_EQ(read->files[1].path, h / "a.pdf");

  EXPECT_EQ(item("not json").error(), "What was shared could not be read.");
  // A workspace that is not text counts as none picked, just as a missing files list below counts
  // as an empty one.
  EXPECT_EQ(item(R"({"workspace":7,"files":["a.pdf"]})").error(), "No workspace was picked.");
  EXPECT_EQ(item(R"({"workspace":"w1","files":["gone.pdf"]})").error(), "Nothing that was shared could be added.");
  EXPECT_EQ(item(R"({"workspace":"w1"})").error(), "Nothing that was shared could be added.");
  fs::remove(h / "item.json");
  EXPECT_EQ(read_shared_item(*home.platform.writes, h).error(), "What was shared could not be read.");
}

TEST(PlainFileName, RefusesWhatCouldLeaveOrHideInTheFolder) {
  // The length is given for the last one because a plain literal would end at the NUL.
  for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", ".hidden", "a/b", "a\\b", std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  for (std::string_view good : {"a.pdf", "a b.pdf", "--share", "résumé.pdf", "a."}) EXPECT_TRUE(is_plain_file_name(good)) << good;
}

}  // namespace
}  // namespace dovrik::computer::share
