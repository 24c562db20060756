// The file acts from the server's poll answer to the posted answer, through the real poll loop.
#include <gtest/gtest.h>

#include <set>

#include "computer/executor/loop_fixture.h"
#include "computer/settings_changes.h"
#include "support/desktop_fixture.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;

// Drives the file acts end to end: each test lays files in a temporary home, has perform put an
// act through the running loop, and compares the posted JSON answer with the text expected and
// with what is on disk. SetUp leaves a paired, switched-on computer with Docs and Backup granted.
// The acts of one test share that computer's state, so their order matters: a file read earlier
// may be overwritten later, and a move takes that permission along. Refusals are checked twice
// over, by their sentence and by the files they must leave alone.
class FileActsRoad : public LoopTest {
 protected:
  // The grants are made in the order Docs, Backup, and the refusal of a path outside them names
  // the folders in that same order. Granting and switching on come before pairing and starting, so
  // the loop finds the settings in place from its first poll.
  void SetUp() override {
    for (const char* name : {"Docs", "Backup"}) {
      fs::create_directories(home.path() / name);
      add_folder(*computer, (home.path() / name).string());
    }
    switch_on(*computer, home.path().string());
    pair();
    start();
  }


  std::string read(const std::string& relative) const { return home.read(relative); }

};

TEST_F(FileActsRoad, ReadThenWriteWholeAndTheReadBeforeWriteRule) {
  home.write("Docs/plan.md", "# Old plan\n");
  home.write("Docs/unread.md", "never read");

  // This read is what lets the next write through: a write may replace an existing file only when
  // its present content has been read before.
  Json read_answer = perform("ComputerReadFile", {{"path", "~/Docs/plan.md"}});
  EXPECT_EQ(read_answer["receipt"], "Read plan.md.");
  EXPECT_EQ(read_answer["text"], "# Old plan\n");
  EXPECT_EQ(read_answer["witness"]["machine"], machine());
  EXPECT_EQ(read_answer["witness"]["files"][0]["path"], "~/Docs/plan.md");

  Json written = perform("ComputerWriteFile", {{"path", "~/Docs/plan.md"}, {"text", "# New plan\n!"}});
  EXPECT_EQ(written["success"], true);
  // The receipt counts the characters of the new text: "# New plan" is 10, the line break makes 11
  // and the exclamation mark 12.
  EXPECT_EQ(written["receipt"], "Replaced plan.md (12 characters).");
  EXPECT_EQ(read("Docs/plan.md"), "# New plan\n!");

  // The file exists but no act has read it. The whole answer is compared, so a refusal must carry
  // no further keys, such as a witness, and its record must name no subject and no change.
  Json unread = perform("ComputerWriteFile", {{"path", "~/Docs/unread.md"}, {"text", "mine"}});
  EXPECT_EQ(unread, (Json{{"success", false},
                          {"receipt", "Nothing written: unread.md already exists and you have not read it. Read it "
                                      "first, then write the whole new text."},
                          {"record", {{"act", "refused"}, {"subject", ""}, {"changed", false}}}}));
  EXPECT_EQ(read("Docs/unread.md"), "never read");

  // A fresh read makes the ledger current, then the test changes the file behind the computer's
  // back. Having read the file once is therefore not enough: the write is refused because the
  // content is no longer what was read, and the other app's text stays.
  perform("ComputerReadFile", {{"path", "~/Docs/plan.md"}});
  home.write("Docs/plan.md", "changed in another app");
  Json changed = perform("ComputerWriteFile", {{"path", "~/Docs/plan.md"}, {"text", "mine"}});
  EXPECT_EQ(changed["receipt"],
            "Nothing written: plan.md has changed since you last read it \u2014 it was edited outside dovrik. Read it "
            "again, then write the whole new text, keeping what changed.");
  EXPECT_EQ(read("Docs/plan.md"), "changed in another app");
}

TEST_F(FileActsRoad, ListingReadingLimitsAndTheNoWordsNotes) {
  // With 800 visible files the listing stops at 500, and the receipt counts the items returned,
  // not those in the folder.
  for (int i = 0; i < 800; ++i) home.write("Docs/Many/f" + std::to_string(i) + ".txt", "x");
  home.write("Docs/Many/.hidden", "h");
  Json listed = perform("ComputerFiles", {{"path", "~/Docs/Many"}});
  EXPECT_EQ(listed["items"].size(), 500u);
  EXPECT_EQ(listed["receipt"], "Listed 500 items in ~/Docs/Many.");
  for (const auto& item : listed["items"]) EXPECT_NE(item["name"], ".hidden");

  // One character past the limit of 60,000, so exactly one is cut. The note is what tells the
  // reader that the text is not the whole file.
  home.write("Docs/long.txt", std::string(60'001, 'a'));
  Json cut = perform("ComputerReadFile", {{"path", "~/Docs/long.txt"}});
  EXPECT_EQ(cut["text"].get<std::string>().size(), 60'000u);
  EXPECT_EQ(cut["note"], "Only the start of the file is shown: it is longer than one read holds.");

  home.write("Docs/latin1.txt", "na\xEFve");
  // The literal is split after \x7F because the E of ELF would otherwise be taken as another hex
  // digit of the escape. The explicit length of 9 keeps the two zero bytes at the end, where a
  // plain C string would stop. The other file fails as text for a different reason: \xEF followed
  // by a plain letter is not valid UTF-8.
  home.write("Docs/tool.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0", 9));
  for (const char* name : {"latin1.txt", "tool.bin"}) {
    Json answer = perform("ComputerReadFile", {{"path", std::string("~/Docs/") + name}});
    // Unreadable content is no failure: the read succeeds, leaves out the text key altogether and
    // explains itself in the note.
    EXPECT_EQ(answer["success"], true);
    EXPECT_FALSE(answer.contains("text"));
    EXPECT_EQ(answer["note"], std::string(name) +
                                  " holds no words dovrik can read. If an app on this computer opens it, open it "
                                  "there (ComputerOpen) and AppSee shows you that app's window.");
  }
}

TEST_F(FileActsRoad, MovesKeepTheLedgerAndNeverReplaceCopiesArriveWhole) {
  home.write("Docs/notes.txt", "notes");
  home.write("Docs/other.txt", "other");
  // Puts notes.txt in the ledger of files read. The write after the move depends on it.
  perform("ComputerReadFile", {{"path", "~/Docs/notes.txt"}});

  // A move onto an existing file is refused, and both files are read back to show that neither was
  // lost or replaced.
  Json onto = perform("ComputerMove", {{"from", "~/Docs/notes.txt"}, {"to", "~/Docs/other.txt"}});
  EXPECT_EQ(onto["receipt"], "~/Docs/other.txt already exists \u2014 nothing was moved.");
  EXPECT_EQ(read("Docs/notes.txt"), "notes");
  EXPECT_EQ(read("Docs/other.txt"), "other");

  // The slash at the end makes Kept a folder to move into, so the file keeps its own name. The
  // folder does not exist yet; the move creates it.
  Json moved = perform("ComputerMove", {{"from", "~/Docs/notes.txt"}, {"to", "~/Docs/Kept/"}});
  EXPECT_EQ(moved["receipt"], "Moved notes.txt to ~/Docs/Kept/notes.txt.");
  EXPECT_EQ(moved["witness"]["files"][0]["from"], "~/Docs/notes.txt");
  // No read of the new path comes before this write. It passes because the record of the earlier
  // read followed the file to its new place.
  Json rewritten = perform("ComputerWriteFile", {{"path", "~/Docs/Kept/notes.txt"}, {"text", "new notes"}});
  EXPECT_EQ(rewritten["receipt"], "Replaced notes.txt (9 characters).");

  // The tree tests what a copy could lose: nested folders, bytes that are no text, including a
  // zero byte, and a file of 100,000 bytes, more than a single read returns.
  home.write("Docs/Tree/a.txt", "a");
  home.write("Docs/Tree/Sub/b.bin", std::string("\0\xFF\x10", 3));
  home.write("Docs/Tree/Sub/Deeper/c.txt", std::string(100'000, 'c'));
  Json copied = perform("ComputerCopy", {{"from", "~/Docs/Tree"}, {"to", "~/Backup/"}});
  EXPECT_EQ(copied["receipt"], "Copied Tree to ~/Backup/Tree (3 files).");
  EXPECT_EQ(testing::folder_snapshot(home.path() / "Backup/Tree"),
            testing::folder_snapshot(home.path() / "Docs/Tree"));
  // The source is changed first so that a second copy that replaced or merged anything would show:
  // the backup must still hold "a", not "changed".
  home.write("Docs/Tree/a.txt", "changed");
  Json again = perform("ComputerCopy", {{"from", "~/Docs/Tree"}, {"to", "~/Backup/"}});
  EXPECT_EQ(again["receipt"], "~/Backup/Tree already exists \u2014 nothing was copied.");
  EXPECT_EQ(read("Backup/Tree/a.txt"), "a");
}

TEST_F(FileActsRoad, AWriteWithoutTextWritesAnEmptyFileAndSaysSo) {
  // A missing text and a text that is not a string are treated alike: both write an empty file,
  // and the number 42 is not turned into the characters "42".
  const Json cases[] = {{{"path", "~/Docs/empty.txt"}}, {{"path", "~/Docs/number.txt"}, {"text", 42}}};
  for (const Json& arguments : cases) {
    Json written = perform("ComputerWriteFile", arguments);
    const std::string name = fs::path(arguments["path"].get<std::string>()).filename();
    EXPECT_EQ(written["receipt"], "Wrote " + name + " (0 characters).");
    EXPECT_EQ(written["witness"]["files"][0]["after"]["bytes"], 0);
    EXPECT_EQ(read("Docs/" + name), "");
  }
}

TEST_F(FileActsRoad, BadInputIsRefusedAndNothingOnDiskChanges) {
  home.write("Docs/plan.md", "plan");
  home.write("Private/secret.txt", "secret");
  // Taken after the files are laid and before the first act, so the comparison at the end covers
  // the whole home, granted or not.
  auto before = testing::folder_snapshot(home.path());
  const std::string no_path = "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt.";
  const std::string outside = " is outside the folders they granted you (~/Docs, ~/Backup). Ask them to add it in "
                              "dovrik's Settings (This computer).";
  // An unset reason means that the answer's record must have no reason key. Paths that are missing
  // or not strings get the sentence about no path, and only paths outside the grant carry
  // "not_granted". The two paths with `..` would both end in ~/Private, yet they are refused for
  // stepping out, with no reason given, so that test comes before the one on grants.
  struct Case {
    const char* name;
    Json arguments;
    std::string receipt;
    std::optional<std::string> reason;
  } cases[] = {
      {"ComputerWriteFile", Json::object(), no_path, {}},
      {"ComputerWriteFile", {{"path", 7}, {"text", "x"}}, no_path, {}},
      {"ComputerReadFile", {{"path", {{"nested", "~/Docs/plan.md"}}}}, no_path, {}},
      {"ComputerFiles", {{"path", nullptr}}, no_path, {}},
      {"ComputerMove", {{"from", "~/Docs/plan.md"}}, no_path, {}},
      {"ComputerCopy", {{"to", "~/Backup/"}}, no_path, {}},
      {"ComputerReadFile", {{"path", "~/Private/secret.txt"}}, "~/Private/secret.txt" + outside, "not_granted"},
      {"ComputerWriteFile", {{"path", "~/Private/new.txt"}, {"text", "x"}}, "~/Private/new.txt" + outside,
       "not_granted"},
      {"ComputerCopy", {{"from", "~/Private/secret.txt"}, {"to", "~/Backup/"}}, "~/Private/secret.txt" + outside,
       "not_granted"},
      {"ComputerMove", {{"from", "~/Docs/plan.md"}, {"to", "~/Private/"}}, "~/Private/" + outside, "not_granted"},
      {"ComputerWriteFile", {{"path", "~/Docs/New/../../Private/x.txt"}, {"text", "x"}},
       "A path may not step out with `..`.", {}},
      {"ComputerCopy", {{"from", "~/Docs/plan.md"}, {"to", "~/Backup/x/../../Private/plan.md"}},
       "A path may not step out with `..`.", {}},
      {"ComputerWriteFile", {{"path", "~/Docs/plan.md"}, {"text", "x"}},
       "Nothing written: plan.md already exists and you have not read it. Read it first, then write the whole new "
       "text.", {}},
  };
  for (const auto& c : cases) {
    Json result = perform(c.name, c.arguments);
    EXPECT_EQ(result["success"], false) << c.name << " " << c.arguments;
    EXPECT_EQ(result["receipt"], c.receipt) << c.name << " " << c.arguments;
    // An absent key becomes nullopt, so one comparison checks both the value of a reason and that
    // none is given where none is expected.
    EXPECT_EQ(result["record"].contains("reason") ? std::optional<std::string>(result["record"]["reason"])
                                                   : std::nullopt,
              c.reason)
        << c.name;
  }
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
}

TEST_F(FileActsRoad, FindLooksThroughTheVisibleFilesOnly) {
  home.write("Docs/invoice-may.txt", "x");
  home.write("Docs/notes.md", "an Invoice for May");
  home.write("Docs/.invoice.txt", "x");
  home.write("Docs/.old/invoice.txt", "x");
  home.write("Docs/AppData/invoice.txt", "not the home's AppData: found");
  home.write("AppData/Local/invoice.txt", "x");
  Json found = perform("ComputerFind", {{"path", "~/Docs"}, {"query", "invoice"}});
  ASSERT_EQ(found["success"], true) << found;
  std::set<std::pair<std::string, std::string>> items;
  for (const Json& item : found["items"])
    items.insert({item["path"].get<std::string>(), item["matched"].get<std::string>()});
  // A file whose name holds the query is reported as "name", and one found only by its content as
  // "words", in either case of letters. The AppData folder that is passed over is the one directly
  // in the home; one inside Docs is searched like any other.
  EXPECT_EQ(items, (std::set<std::pair<std::string, std::string>>{{"~/Docs/invoice-may.txt", "name"},
                                                                  {"~/Docs/notes.md", "words"},
                                                                  {"~/Docs/AppData/invoice.txt", "name"}}));
  // The count is of entries met, not of files searched: three visible files, the AppData folder,
  // .invoice.txt and the .old folder make 6. What lies inside .old is not counted, as the walk
  // does not enter it.
  EXPECT_EQ(found["receipt"], "Found 3 for \"invoice\" under ~/Docs, by looking through 6 files.");
  // Unlike a read, a find names no files in a witness.
  EXPECT_FALSE(found.contains("witness"));
}

TEST_F(FileActsRoad, OpenStartsTheKindsProgramWithTheFileAsItsOneArgument) {
  testing::DesktopFixture desktop(home.path());
  // The name holds spaces, quotes and a shell substitution. Passed through a shell, it would be
  // split into several arguments or would run touch.
  fs::path odd = home.write("Docs/a b \"c\" $(touch pwned).txt", "x");
  Json opened = perform("ComputerOpen", {{"path", "~/Docs/" + odd.filename().string()}});
  EXPECT_EQ(opened["success"], true) << opened;
  EXPECT_EQ(opened["receipt"], "Opened " + odd.filename().string() + " in Text Editor in front of them.");
  EXPECT_EQ(opened["record"], (Json{{"act", "opened"}, {"subject", odd.filename().string()}, {"changed", true}}));
  EXPECT_EQ(opened["opened"], odd.filename().string());
  EXPECT_EQ(opened["witness"]["files"][0]["before"]["bytes"], 1);
  // The recorded list has exactly two entries, the program's own option and the whole path, so the
  // name arrived unsplit and unchanged.
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--edit", odd.string()}));
  EXPECT_FALSE(fs::exists(home.path() / "pwned"));
  EXPECT_FALSE(fs::exists(home.path() / "Docs" / "pwned"));
}

TEST_F(FileActsRoad, OpenWithAProgramStartsItsEntryShownToTheMember) {
  testing::DesktopFixture desktop(home.path());
  fs::path file = home.write("Docs/w.txt", "w");
  // The suite is laid out in both orders, so the choice of Suite Writer cannot rest on which entry
  // happens to come first.
  for (bool unshown_first : {true, false}) {
    desktop.lay_suite(unshown_first);
    // Removes what the previous round recorded; otherwise the second round could pass on the first
    // round's arguments.
    fs::remove(home.path() / "recorded");
    Json opened = perform("ComputerOpen", {{"path", "~/Docs/w.txt"}, {"with", "suite"}});
    EXPECT_EQ(opened["receipt"], "Opened w.txt in Suite Writer in front of them.") << unshown_first;
    EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--writer", file.string()})) << unshown_first;
  }
}

TEST_F(FileActsRoad, OpenInFolderShowsTheItemAndOpensNothing) {
  testing::DesktopFixture desktop(home.path());
  home.write("Docs/a.txt", "x");
  // in_folder wins over `with`: an editor is named here, yet the item is only shown and no program
  // is started. The record says "revealed" and unchanged, where an open says "opened" and changed.
  Json shown = perform("ComputerOpen", {{"path", "~/Docs/a.txt"}, {"in_folder", true}, {"with", "editor"}});
  EXPECT_EQ(shown, (Json{{"success", true},
                         {"receipt", "a.txt is shown in the file manager, selected in its folder, in front of them. "
                                     "Nothing was opened."},
                         {"record", {{"act", "revealed"}, {"subject", "a.txt"}, {"changed", false}}}}));
  EXPECT_EQ(home.file_browser->shown(), (std::vector<fs::path>{home.path() / "Docs" / "a.txt"}));
  // A program starts on its own time, so the test waits 100 ms for a recording before taking it
  // that there is none.
  EXPECT_EQ(desktop.recorded(std::chrono::milliseconds(100)), std::nullopt);
}

TEST_F(FileActsRoad, OpenRefusesRiskyKindsKeptOutAppsAndCommandLines) {
  testing::DesktopFixture desktop(home.path());
  home.write("Docs/run.sh", "#!/bin/sh\n");
  home.write("Docs/app.desktop", "[Desktop Entry]\n");
  home.write("Docs/a.txt", "x");
  const std::string risky =
      "Opening this kind of file runs, installs or unpacks something on this computer, so dovrik does not open it.";
  EXPECT_EQ(perform("ComputerOpen", {{"path", "~/Docs/run.sh"}})["receipt"], risky);
  EXPECT_EQ(perform("ComputerOpen", {{"path", "~/Docs/app.desktop"}})["receipt"], risky);
  // A path in `with` is refused for its form, whereas the name taskview below is matched to an
  // installed program and refused for what that program is.
  EXPECT_EQ(perform("ComputerOpen", {{"path", "~/Docs/a.txt"}, {"with", "/bin/sh"}})["receipt"],
            "Name the app by its name alone. Nothing was opened.");
  Json console = perform("ComputerOpen", {{"path", "~/Docs/a.txt"}, {"with", "taskview"}});
  EXPECT_EQ(console["receipt"],
            "Task Viewer is a command-line program, and the agent never runs a command line. Nothing was opened.");
  EXPECT_EQ(console["record"]["reason"], "never");
  // Set only now, so that the cases above meet their own refusals. With Text Editor kept out, an
  // open that names no app is refused outright rather than handed to some other program.
  set_never_app(*computer, "Text Editor", true);
  Json kept_out = perform("ComputerOpen", {{"path", "~/Docs/a.txt"}});
  EXPECT_EQ(kept_out["success"], false);
  EXPECT_TRUE(kept_out["receipt"].get<std::string>().starts_with(
      "This computer opens this kind of file in Text Editor, so nothing was opened."))
      << kept_out;
  // One check at the end covers every refusal above, since any program started along the way would
  // have left its arguments.
  EXPECT_EQ(desktop.recorded(std::chrono::milliseconds(100)), std::nullopt) << "nothing was started";
}

}  // namespace
}  // namespace dovrik::computer::executor
