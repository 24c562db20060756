// The program's own desktop entry and icon, laid in a real XDG data folder and read back by the desktop's tools.
#include "platform/host/program_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/host/desktop_entries.h"
#include "platform/host/programs.h"
#include "platform/host/program_icon.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 01 00 gives 256. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the others. The
// caller must make sure that at + 3 lies inside the string.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Gives each test an empty home and an XdgProgramEntry on its .local/share folder. The path
// helpers work out independently where the entry and icons should land, so a file laid elsewhere
// fails the test.
class ProgramEntryHost : public ::testing::Test {
 protected:
  fs::path data() const { return home.path() / ".local/share"; }
  fs::path entry_file() const { return data() / "applications" / std::string(kProgramEntryName); }
  // Size 48 gives icons/hicolor/48x48/apps with the icon's name and .png, the layout of an icon
  // theme.
  fs::path icon_file(int size) const {
    return data() / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
           (std::string(kProgramIconName) + ".png");
  }

  testing::TempHome home;
  // Built from home.path(), so home must stay declared above it.
  XdgProgramEntry entry{home.path() / ".local/share"};
};

TEST_F(ProgramEntryHost, TheEntryTakesTheProgramsLinksAsOneArgument) {
  // The folder name holds a space, a dollar sign and double quotes, each of which needs quoting in
  // an Exec line. The script stands in for the program and writes each argument on a line of its
  // own to link.txt, one folder above itself.
  fs::path program = home.write("My $odd \"folder\"/dovrik",
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/../link.txt\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(entry.lay_when_missing(program));

  SpawnPrograms programs;
  auto validated = platform::run_to_end(programs, "/usr/bin/desktop-file-validate", {entry_file().string()});
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_EQ(validated->exit_code, 0) << validated->output;
  std::string text = read_file(entry_file());
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/dovrik;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=com.dovrik.desktop\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(entry_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto read = read_desktop_entry(entry_file(), std::string(kProgramEntryName));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mime_types, (std::vector<std::string>{"x-scheme-handler/dovrik"}));
  // The space in the link would split it in two if the entry or the launcher did not keep it as
  // one argument, and link.txt would then hold two lines.
  const std::string link = "dovrik://auth/session?browser=Firefox&x=a b";
  auto launched = platform::run_to_end(programs, "/usr/bin/gio", {"launch", entry_file().string(), link});
  ASSERT_TRUE(launched) << launched.error();
  fs::path seen = home.path() / "link.txt";
  // The launcher can return before the script has written anything, and the redirection creates
  // the file while it is still empty. Waiting for the final newline avoids reading it too early.
  ASSERT_TRUE(testing::eventually([&] { return read_file(seen).ends_with("\n"); }));
  EXPECT_EQ(read_file(seen), link + "\n");
}

TEST_F(ProgramEntryHost, TheIconIsLaidAtEachSizeOfTheIconTheme) {
  ASSERT_TRUE(entry.lay_when_missing("/opt/dovrik/dovrik"));
  for (int size : kIconSizes) {
    std::string png = read_file(icon_file(size));
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the fixed offsets read
    // below are inside the file.
    ASSERT_GT(png.size(), 33u) << size;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), std::uint32_t(size));
    EXPECT_EQ(be32(png, 20), std::uint32_t(size));
    // The pixels unpack to one filter byte and four bytes a pixel for each row.
    std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A PNG chunk is its length, its type and then its data, so the length lies 4 bytes before the
    // name and the data starts 4 bytes after it. Only this one chunk is unpacked, so it must hold
    // all the pixels.
    std::uint32_t length = be32(png, idat - 4);
    // For size 16 this is 16 rows of 16 x 4 + 1 bytes, 1040 in all. A longer stream would make
    // uncompress fail, and a shorter one shows in raw_size.
    std::string raw(std::size_t(size) * (size * 4 + 1), '\0');
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(png.data() + idat + 4), length),
              Z_OK);
    EXPECT_EQ(raw_size, raw.size());
  }
  // The corners are clear, the middle of the letter's ring is dark and its stem light: it is drawn, not blank.
  RgbaImage icon = draw_program_icon(64, 64);
  // Points at the four bytes of one pixel: (28, 38) starts at (38 x 64 + 28) x 4 = 9840. Index 0
  // is red and index 3 is alpha.
  auto at = [&](int x, int y) { return &icon.rgba[(std::size_t(y) * 64 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(28, 38)[3], 255);
  EXPECT_LT(at(28, 38)[0], 0x40);
  EXPECT_GT(at(41, 20)[0], 0xc0);
}

TEST_F(ProgramEntryHost, WhatIsThereIsLeftAlone) {
  home.write(".local/share/applications/" + std::string(kProgramEntryName), "[Desktop Entry]\nmine\n");
  // Only the 48-pixel icon exists beforehand, so the test can tell whether each file is decided by
  // itself: this one must stay while the 16-pixel one is still laid.
  home.write(".local/share/icons/hicolor/48x48/apps/com.dovrik.desktop.png", "mine");
  ASSERT_TRUE(entry.lay_when_missing("/opt/dovrik/dovrik"));
  EXPECT_EQ(read_file(entry_file()), "[Desktop Entry]\nmine\n");
  EXPECT_EQ(read_file(icon_file(48)), "mine");
  EXPECT_TRUE(fs::exists(icon_file(16)));
  // An empty data folder gives no place to write, so laying the entry fails and nothing is written
  // relative to the working directory.
  EXPECT_FALSE(XdgProgramEntry(fs::path()).lay_when_missing("/opt/dovrik/dovrik"));
  // The byte 0xFF never occurs in UTF-8, so this program path cannot be written in an entry. The
  // separate folder b has no entry yet, so the call cannot succeed merely by finding one there.
  EXPECT_FALSE(XdgProgramEntry(data() / "b").lay_when_missing(fs::path("/opt/\xff/dovrik")));
}

}  // namespace
}  // namespace dovrik::platform::host
