// The Send To entry laid in a real XDG data folder, read back by this desktop's own tools.
#include "platform/host/send_to_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/host/desktop_entries.h"
#include "platform/host/programs.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Gives each test a home without an applications folder, so a test that lays an entry must create
// that folder first.
class SendToEntryHost : public ::testing::Test {
 protected:
  // A program in a folder whose name holds every character that could split or end an Exec word.
  fs::path program_in(const std::string& folder_name) {
    fs::path program = home.path() / folder_name / "dovrik";
    // home.write is given a path relative to the home, hence the conversion. The script writes its
    // own path and then each argument, one to a line, into args.txt in the folder above it.
    home.write(fs::relative(program, home.path()).string(),
               "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/../args.txt\"\n");
    // The launcher can only start the script if it has execute permission.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path applications() const { return home.path() / ".local/share/applications"; }
  fs::path entry_file() const { return applications() / std::string(kSendToEntryName); }

  testing::TempHome home;
  // Built from home.path(), so home must stay declared above it.
  XdgSendToEntry send_to{home.path() / ".local/share/applications"};
};

TEST_F(SendToEntryHost, OnlyAnExistingApplicationsFolderTakesTheEntry) {
  // The same object answers differently once the folder exists, so the folder is looked up on each
  // call and never created by asking.
  EXPECT_EQ(send_to.entry_folder(), std::nullopt);
  fs::create_directories(applications());
  EXPECT_EQ(send_to.entry_folder(), applications());
  EXPECT_EQ(XdgSendToEntry(fs::path()).entry_folder(), std::nullopt);
}

TEST_F(SendToEntryHost, TheLaidEntryValidatesAndHandsTheChosenFilesOver) {
  fs::create_directories(applications());
  // The raw string puts double quotes, a dollar sign, backquotes, a backslash and spaces into the
  // folder name, so the entry validates and launches only if each of them is escaped properly.
  fs::path program = program_in(R"(My "odd" $x `y` \dir)");
  ASSERT_TRUE(send_to.lay_entry(program, applications()));

  SpawnPrograms programs;
  auto validated = platform::run_to_end(programs, "/usr/bin/desktop-file-validate", {entry_file().string()});
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_EQ(validated->exit_code, 0) << validated->output;
  // The validator can print warnings and still exit with 0, so its output must be empty as well.
  EXPECT_EQ(validated->output, "");

  std::string text = read_file(entry_file());
  EXPECT_NE(text.find("\nComment=Send to your dovrik workspace's Downloads\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=application/octet-stream;text/plain;\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(entry_file().c_str(), &st), 0);
  // Readable by everyone and writable only by the owner, whatever mode a temporary file had before
  // it became the entry.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Both paths hold spaces, so a file split into two arguments would show in the comparisons
  // below.
  const std::vector<std::string> files{"/t/a b.pdf", "/t/my notes/c d.txt"};
  auto entry = read_desktop_entry(entry_file(), std::string(kSendToEntryName));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->no_display);
  // The program comes first, unescaped again, then the --share switch, then each file as one whole
  // argument.
  std::vector<std::string> expected{program.string(), "--share", files[0], files[1]};
  EXPECT_EQ(exec_arguments(*entry, files), expected);

  // The desktop's own launcher starts the program with the files, as "Open With" would.
  std::vector<std::string> args{"launch", entry_file().string()};
  // Each file becomes an argument of its own to gio launch, after the entry's path.
  args.insert(args.end(), files.begin(), files.end());
  auto launched = platform::run_to_end(programs, "/usr/bin/gio", args);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->exit_code, 0);
  // The program is at home/folder/dovrik, so going up twice gives the home, where the script's
  // "../args.txt" ends up.
  fs::path seen = program.parent_path().parent_path() / "args.txt";
  // The launcher may return before the script is done. Only the last line ends in .txt, since the
  // others end in dovrik, --share and .pdf, so this waits for the complete output.
  ASSERT_TRUE(testing::eventually([&] { return read_file(seen).size() > 0 && read_file(seen).ends_with(".txt\n"); }));
  EXPECT_EQ(read_file(seen), program.string() + "\n--share\n/t/a b.pdf\n/t/my notes/c d.txt\n");
}

TEST_F(SendToEntryHost, APercentSignNeverReadsAsAFieldCode) {
  fs::create_directories(applications());
  // %F and %u are field codes in an Exec line and would be replaced by files or links if the
  // folder name were written as it is.
  fs::path program = program_in("50% %F %u");
  ASSERT_TRUE(send_to.lay_entry(program, applications()));
  auto entry = read_desktop_entry(entry_file(), std::string(kSendToEntryName));
  ASSERT_TRUE(entry);
  EXPECT_EQ(exec_arguments(*entry, {"/t/a.pdf"}), (std::vector<std::string>{program.string(), "--share", "/t/a.pdf"}));
  // A percent sign is doubled, which an Exec line reads back as one plain percent sign.
  EXPECT_EQ(quoted_exec_argument("a%b"), R"("a%%b")");
  // Two layers of escaping apply: the quoting inside Exec puts a backslash before each special
  // character, and the entry's string value then doubles every backslash. A quote therefore gets
  // two backslashes before it, and a single backslash becomes four.
  EXPECT_EQ(quoted_exec_argument(R"(a"b\c$d`e)"), R"("a\\"b\\\\c\\$d\\`e")");
}

TEST_F(SendToEntryHost, ALaterEntryReplacesTheOldOneWhole) {
  fs::create_directories(applications());
  // An entry is already there under the same name. Unlike a program's desktop entry that is laid
  // only when missing, this one must be replaced.
  home.write(".local/share/applications/" + std::string(kSendToEntryName), "[Desktop Entry]\nstale\n");
  fs::path program = program_in("bin");
  ASSERT_TRUE(send_to.lay_entry(program, applications()));
  EXPECT_EQ(read_file(entry_file()).find("stale"), std::string::npos);
  // A default-made directory_iterator marks the end, so the distance counts the files in the
  // folder, and the entry must be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1)
      << "no temporary file is left";
  // A path that an entry cannot hold lays nothing.
  EXPECT_FALSE(send_to.lay_entry(fs::path("/opt/\xff/dovrik"), applications()));
  // A folder that does not exist makes the call fail. It is not created.
  EXPECT_FALSE(send_to.lay_entry(program, home.path() / "missing"));
}

}  // namespace
}  // namespace dovrik::platform::host
