/*
 * Writes the files of a small desktop into a test home: file kinds, desktop entries, default
 * programs and scripts. The constructor lays the basic set, and lay_word_processor() and
 * lay_suite() add to it or move parts of it. When something launches one of the recording scripts,
 * the script writes its arguments to the file "recorded" in the home, and recorded() waits for
 * that file and splits it.
 */
#include "support/desktop_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders and replaces a file already there, so laying something twice
// leaves the newer text.
void lay(const fs::path& file, const std::string& text, bool program = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (program) ::chmod(file.c_str(), 0755);
}

// NUL-separated so that any name survives; written aside and renamed so a reader sees it whole.
constexpr std::string_view kRecorder =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/../recorded\"\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
    "mv \"$out.part\" \"$out\"\n";

// The first and the second folder of the desktop's applications, in the order they are looked through.
fs::path applications(const fs::path& home, bool first) {
  // True gives .local/share and false .xdg-data; lay_suite() relies on this to choose which entry
  // is found first.
  return home / (first ? ".local/share" : ".xdg-data") / "applications";
}

}  // namespace

DesktopFixture::DesktopFixture(const fs::path& home) : home_(home) {
  lay(home / ".xdg-data" / "mime" / "globs2",
      "# weight:type:glob\n"
      "50:text/plain:*.txt\n"
      "50:application/x-shellscript:*.sh\n"
      "50:application/x-desktop:*.desktop\n"
      "50:text/markdown:*.md\n"
      "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n");
  lay(recorder(), std::string(kRecorder), true);
  lay(bare_tool(), "#!/bin/sh\nexit 0\n", true);
  // The recorder's path is quoted in Exec so that a home with a space in its name stays one
  // argument.
  lay(editor_entry(),
      "[Desktop Entry]\nType=Application\nName=Text Editor\nName[de]=Texteditor\nExec=\"" + recorder().string() +
          "\" --edit %F\nMimeType=text/plain;text/markdown;\n");
  lay(terminal_entry(),
      "[Desktop Entry]\nType=Application\nName=Task Viewer\nExec=taskviewer %f\nTerminal=true\nMimeType=text/plain;\n");
  lay(home / ".config" / "mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
}

fs::path DesktopFixture::lay_word_processor() {
  const fs::path entry = applications(home_, true) / "word-processor.desktop";
  lay(entry, "[Desktop Entry]\nType=Application\nName=Word Processor\nExec=\"" + recorder().string() +
                 "\" --word %F\nMimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;\n");
  // This replaces the whole list from the constructor, so the text editor's line is repeated;
  // without it plain text would lose its default.
  lay(home_ / ".config" / "mimeapps.list",
      "[Default Applications]\ntext/plain=editor.desktop\n"
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document=word-processor.desktop\n");
  return entry;
}

void DesktopFixture::lay_suite(bool unshown_first) {
  // Set before suite_entry() is called below, which works out its folder from it.
  unshown_first_ = unshown_first;
  // Both entries leave both folders first. Otherwise laying with true and then with false would
  // leave each entry in two places, and the order would no longer mean anything.
  for (bool first : {true, false})
    for (const char* id : {"suite-filters.desktop", "suite-writer.desktop"})
      fs::remove(applications(home_, first) / id);
  // The same script in the same bin folder, so the suite writes to the same "recorded" file. Its
  // entries name it without a path, so bin has to be on the launcher's PATH.
  lay(home_ / "bin" / "suite", std::string(kRecorder), true);
  // With unshown_first the filters go to .local/share and the writer to .xdg-data; without it the
  // other way round.
  lay(applications(home_, unshown_first) / "suite-filters.desktop",
      "[Desktop Entry]\nType=Application\nName=Suite Filters\nExec=suite --filters %U\nNoDisplay=true\n");
  lay(suite_entry(), "[Desktop Entry]\nType=Application\nName=Suite Writer\nExec=suite --writer %U\n");
}

fs::path DesktopFixture::suite_entry() const {
  return applications(home_, !unshown_first_) / "suite-writer.desktop";
}

fs::path DesktopFixture::editor_entry() const { return applications(home_, true) / "editor.desktop"; }
fs::path DesktopFixture::terminal_entry() const { return applications(home_, true) / "taskview.desktop"; }

std::optional<std::vector<std::string>> DesktopFixture::recorded(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  fs::path file = home_ / "recorded";
  // Existence is enough of a sign, since the script renames the file into place only once it is
  // fully written.
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text = read_file(file);
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "--edit", NUL, "a.txt", NUL gives two entries, and an empty
  // argument survives as an empty string. A start without arguments gives an empty list, unlike
  // the nullopt of no start.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(text.substr(start, end - start));
  return args;
}

}  // namespace dovrik::testing
