// The desktop entries, file kinds and defaults of a desktop laid in a test home, and starting programs.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/desktop_entries.h"
#include "support/desktop_fixture.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Members are built in the order they are declared, and that order matters: the desktop is laid in
// the folder that home has made, and the lookup is then taken from home. Every test gets a fresh
// desktop.
class DesktopEntriesTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::DesktopFixture desktop{home.path()};
  // TempHome lays its installed apps over its own folders.
  std::shared_ptr<DesktopEntries> shared = std::static_pointer_cast<DesktopEntries>(home.platform.installed_apps);
  // Refers into what shared owns, so it must stay declared after it. A launcher takes shared
  // itself.
  DesktopEntries& entries = *shared;
};

TEST_F(DesktopEntriesTest, KindsDefaultsAndNames) {
  // The ending is matched without regard to case, and a name without one has no kind.
  EXPECT_EQ(entries.mime_type_for("Notes.TXT"), "text/plain");
  EXPECT_EQ(entries.mime_type_for("run.sh"), "application/x-shellscript");
  EXPECT_EQ(entries.mime_type_for("README"), std::nullopt);
  EXPECT_EQ(entries.app_for_extension("/x/a.txt"), desktop.editor_entry());
  // No default: the first entry that lists the kind.
  EXPECT_EQ(entries.app_for_extension("/x/a.md"), desktop.editor_entry());
  EXPECT_EQ(entries.app_for_extension("/x/a.docx"), std::nullopt);
  EXPECT_EQ(entries.app_for_extension("/x/noextension"), std::nullopt);
  // The recorder is the program that the editor's entry starts, so it goes by that entry's name;
  // the bare tool has no entry and falls back on its file name.
  EXPECT_EQ(entries.app_name_for_path(desktop.editor_entry()), "Text Editor");
  EXPECT_EQ(entries.app_name_for_path(desktop.recorder()), "Text Editor");
  EXPECT_EQ(entries.app_name_for_path(desktop.bare_tool()), "bare-tool");
}

TEST_F(DesktopEntriesTest, FindsAProgramByItsIdItsCommandItsNameOrThePath) {
  struct Case {
    std::string name;
    std::optional<fs::path> found;
  };
  // Spaces around the name, its case and a final ".exe" do not count, so " EDITOR.exe " is looked
  // up as "editor". A program without an entry is found as its own file, but a name that is a
  // path, like "../bin/bare-tool", finds nothing.
  for (const Case& c : std::vector<Case>{
           {"editor", desktop.editor_entry()},
           {" EDITOR.exe ", desktop.editor_entry()},
           {"recorder", desktop.editor_entry()},
           {"text editor", desktop.editor_entry()},
           {"taskview", desktop.terminal_entry()},
           {"bare-tool", desktop.bare_tool()},
           {"missing", std::nullopt},
           {"", std::nullopt},
           {"../bin/bare-tool", std::nullopt},
       })
    EXPECT_EQ(entries.find_installed_app(c.name), c.found) << c.name;
}

TEST_F(DesktopEntriesTest, AProgramNamedByItsCommandIsTheEntryShownToTheMember) {
  // Another name of the same program file, such as soffice beside libreoffice, that no entry starts.
  fs::create_symlink("suite", home.path() / "bin" / "suite-alias");
  // The suite has two entries for one program, only one of them shown to the member. Both orders
  // are laid, as the choice must not hang on which entry is met first.
  for (bool unshown_first : {true, false}) {
    desktop.lay_suite(unshown_first);
    EXPECT_EQ(entries.find_installed_app("suite"), desktop.suite_entry()) << unshown_first;
    EXPECT_EQ(entries.app_name_for_path(*entries.find_installed_app("suite")), "Suite Writer") << unshown_first;
    // The program itself is named as the entry shown to the member calls it.
    EXPECT_EQ(entries.app_name_for_path(home.path() / "bin" / "suite"), "Suite Writer") << unshown_first;
    auto alias = entries.find_installed_app("suite-alias");
    // No entry starts the alias, so the search gives the link's own path and not its target.
    // Asking for the name then follows the link to the suite's program and ends at the shown
    // entry.
    ASSERT_EQ(alias, home.path() / "bin" / "suite-alias");
    EXPECT_EQ(entries.app_name_for_path(*alias), "Suite Writer") << unshown_first;
  }
  // Without a shown one, the entry kept from the member still starts it.
  fs::remove(desktop.suite_entry());
  auto only = entries.find_installed_app("suite");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->filename(), "suite-filters.desktop");
}

TEST_F(DesktopEntriesTest, AProgramWithoutAWindowCountsAsACommandLine) {
  // A program file takes its kind from an entry that starts it, which makes the recorder windowed.
  // The bare tool has no entry and counts as a command line, while a path with nothing there is
  // unreadable.
  EXPECT_EQ(entries.program_kind(desktop.editor_entry()), ProgramKind::windowed);
  EXPECT_EQ(entries.program_kind(desktop.recorder()), ProgramKind::windowed);
  EXPECT_EQ(entries.program_kind(desktop.terminal_entry()), ProgramKind::command_line);
  EXPECT_EQ(entries.program_kind(desktop.bare_tool()), ProgramKind::command_line);
  EXPECT_EQ(entries.program_kind(home.path() / "nothing"), ProgramKind::unreadable);
  EXPECT_TRUE(entries.runs_when_opened("sh"));
  EXPECT_TRUE(entries.runs_when_opened("desktop"));
  EXPECT_FALSE(entries.runs_when_opened("txt"));
}

TEST_F(DesktopEntriesTest, AnEarlierFolderHidesAnEntryOfTheSameId) {
  home.write(".xdg-data/applications/other.desktop",
             "[Desktop Entry]\nType=Application\nName=Other\nExec=other\nMimeType=text/markdown;\n");
  // This folder is searched before .xdg-data, and the file name is the id. The first entry met
  // takes the id even though it is hidden, so the usable one laid above does not come through.
  home.write(".local/share/applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nHidden=true\n");
  home.write(".xdg-data/applications/gone.desktop",
             "[Desktop Entry]\nType=Application\nName=Gone\nExec=x\nTryExec=/no/such/program\n");
  std::vector<std::string> ids;
  for (const DesktopEntry& e : entries.entries()) ids.push_back(e.id);
  // Sorted because the test asks which entries there are, not in what order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"editor.desktop", "taskview.desktop"}))
      << "a hidden entry masks the later one, and one whose TryExec is missing is not installed";
}

TEST(ExecLine, ExpandsFieldCodesIntoWholeArguments) {
  struct Case {
    std::string exec;
    std::vector<std::string> files;
    std::optional<std::vector<std::string>> argv;
  };
  // A shell would split this name at its spaces and run the parts in $( ) and backticks; it has to
  // come through as one argument, unchanged.
  const std::string odd = "/h/a b \"c\" $(touch x) `y`.txt";
  // A code inside a word is filled in on the spot, so "--file=%f" gives "--file=/a". A code with
  // nothing to give, such as %U without files, leaves no argument at all, while a quoted "" stays
  // as an empty one. %c and %k give the entry's name and file. $HOME stays as text, since no shell
  // reads the line, and an unclosed quote or an empty line gives no arguments.
  for (const Case& c : std::vector<Case>{
           {"editor %f", {odd}, {{"editor", odd}}},
           {"editor %F", {"/a", "/b"}, {{"editor", "/a", "/b"}}},
           {"editor %U --new", {}, {{"editor", "--new"}}},
           {"\"/opt/My Apps/ed\" --file=%f", {"/a"}, {{"/opt/My Apps/ed", "--file=/a"}}},
           {"sh -c \"echo \\$HOME\"", {}, {{"sh", "-c", "echo $HOME"}}},
           {"ed 100%% %c %k", {}, {{"ed", "100%", "Ed", "/e.desktop"}}},
           {"ed %d %i \"\"", {}, {{"ed", ""}}},
           {"ed \"unclosed", {}, std::nullopt},
           {"", {}, std::nullopt},
       }) {
    DesktopEntry entry;
    entry.name = "Ed";
    entry.file = "/e.desktop";
    entry.exec = c.exec;
    EXPECT_EQ(exec_arguments(entry, c.files), c.argv) << c.exec;
  }
}

TEST_F(DesktopEntriesTest, OpeningStartsTheDefaultProgramWithTheFileAsOneArgument) {
  HostAppLauncher launcher(shared);
  fs::path odd = home.write("Docs/a b \"c\" $(touch pwned).txt", "x");
  ASSERT_TRUE(launcher.open_in_app(odd, std::nullopt));
  // "--edit" comes from the entry and the path follows as a single argument. Had a shell seen the
  // name, touch would have left a "pwned" file.
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--edit", odd.string()}));
  EXPECT_FALSE(fs::exists(home.path() / "pwned"));
  EXPECT_FALSE(fs::exists(home.path() / "Docs" / "pwned"));
}

TEST_F(DesktopEntriesTest, AFileOfAKindNoProgramOpensIsNotOpened) {
  HostAppLauncher launcher(shared);
  fs::path doc = home.write("Docs/a.docx", "x");
  // Two different refusals: no program opens a .docx here, while the .txt has a default program
  // but the file itself is absent.
  EXPECT_FALSE(launcher.open_in_app(doc, std::nullopt));
  EXPECT_FALSE(launcher.open_in_app(home.path() / "Docs" / "missing.txt", std::nullopt));
  EXPECT_FALSE(launcher.start_program(desktop.terminal_entry())) << "taskviewer is not installed here";
}

}  // namespace
}  // namespace dovrik::platform::host
