#pragma once
// A small desktop laid in a test home: a text editor (the default for text files), a terminal app, the
// file kinds of a few extensions, and a recorder program that writes down the arguments it was started with.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

class DesktopFixture {
 public:
  explicit DesktopFixture(const std::filesystem::path& home);

  std::filesystem::path editor_entry() const;    // "Text Editor", Exec= the recorder with "--edit %F"
  std::filesystem::path terminal_entry() const;  // "Task Viewer", Terminal=true
  std::filesystem::path recorder() const { return home_ / "bin" / "recorder"; }
  // A program on $PATH that no desktop entry starts.
  std::filesystem::path bare_tool() const { return home_ / "bin" / "bare-tool"; }
  // Two entries that start the recorder's twin "suite": "Suite Filters" (NoDisplay, Exec "suite --filters %U")
  // and "Suite Writer" (Exec "suite --writer %U"), each in one of the two applications folders so that the
  // one kept from the member is found first or last. Laying them again moves them.
  void lay_suite(bool unshown_first);
  std::filesystem::path suite_entry() const;  // "Suite Writer" where lay_suite put it
  // "Word Processor", the default for .docx files: Exec= the recorder with "--word %F", the role of an editor.
  std::filesystem::path lay_word_processor();
  // The arguments of the recorder's last start (program name left out), waiting at most `limit`.
  std::optional<std::vector<std::string>> recorded(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path home_;
  bool unshown_first_ = false;
};

}  // namespace dovrik::testing
