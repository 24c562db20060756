#pragma once
// "Send to" on this desktop: a desktop entry of the program's own in the applications folder of the user's
// data folder, offered by the file managers under "Open With" for every file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/send_to_entry.h"

namespace dovrik::platform::host {

inline constexpr std::string_view kSendToEntryName = "com.dovrik.desktop.SendTo.desktop";
inline constexpr std::string_view kSendToDescription = "Send to your dovrik workspace's Downloads";

// The argument `word` quoted by the desktop-entry rules for an Exec line, as it stands in the file: a `%`
// never reads as a field code and a space, quote or backslash never splits or ends the word.
std::string quoted_exec_argument(std::string_view word);

// The program's path as the first word of an Exec line; none when it is not UTF-8 text, which an entry cannot hold.
std::optional<std::string> exec_line_program(const std::filesystem::path& program);

// Puts `bytes` as the file `name` of `folder` with exactly `mode`, through the one whole-file writer: a sibling
// made exclusively, put on the disk, renamed over the name, and the folder put on the disk. Fails with the
// system's text.
std::expected<void, base::Refusal> lay_file_whole(const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode);

// A control character other than a line feed or a tab, which no entry's value holds.
bool has_control_character(std::string_view text);

// The whole entry for `program`; none when its path is not UTF-8 text, which an entry cannot hold.
std::optional<std::string> send_to_entry_text(const std::filesystem::path& program);

class XdgSendToEntry final : public SendToEntry {
 public:
  // `applications`: $XDG_DATA_HOME/applications.
  explicit XdgSendToEntry(std::filesystem::path applications) : applications_(std::move(applications)) {}
  std::optional<std::filesystem::path> entry_folder() const override;
  std::expected<void, base::Refusal> lay_entry(const std::filesystem::path& program,
                                               const std::filesystem::path& folder) override;

 private:
  std::filesystem::path applications_;
};

}  // namespace dovrik::platform::host
