/*
 * Builds the desktop entry that offers this program as a target for shared files, and writes it
 * into the applications folder. lay_entry() gets the text from send_to_entry_text(), which quotes
 * the program's path through exec_line_program(), and passes it to lay_file_whole(). A path that
 * cannot be written in an entry is refused before any file is touched.
 */
#include "platform/host/send_to_entry.h"

#include <system_error>

#include "base/encoding.h"
#include "base/refusal.h"
#include "base/text.h"
#include "platform/host/file_writes.h"
#include "platform/host/program_icon.h"
#include "platform/whole_file.h"

namespace dovrik::platform::host {
namespace {

// The string escapes of an entry's value, applied after the quoting of the Exec line.
std::string escaped_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool has_control_character(std::string_view text) {
  // The bytes must be unsigned: as signed char, the bytes of a non-ASCII UTF-8 letter would be
  // negative and count as below 0x20.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
  return false;
}

// Two layers apply in this order, since a reader undoes the value escapes first and the quoting
// second. For a$b, quoting gives "a\$b" and escaping then gives "a\\$b"; a single backslash ends
// up as four. A percent sign is doubled so that it is not read as a field code.
std::string quoted_exec_argument(std::string_view word) {
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escaped_value(quoted);
}

std::optional<std::string> exec_line_program(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (path.empty() || !base::is_valid_utf8(path) || has_control_character(path)) return std::nullopt;
  return quoted_exec_argument(path);
}

std::expected<void, base::Refusal> lay_file_whole(const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view bytes, unsigned mode) {
  HostFileWrites writes;
  // The mode is set whatever the umask: the desktop's own programs read these files.
  if (std::error_code error = replace_whole(writes, folder / name, bytes, mode))
    return std::unexpected(base::Refusal(error.message()));
  return {};
}

std::optional<std::string> send_to_entry_text(const std::filesystem::path& program) {
  auto exec = exec_line_program(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=dovrik\n";
  text += "Comment=" + std::string(kSendToDescription) + "\n";
  // %F stands for the list of chosen files and must stay outside the quotes to be expanded.
  text += "Exec=" + *exec + " --share %F\n";
  text += "Icon=" + std::string(kProgramIconName) + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  // Every binary kind descends from the first and every text kind from the second.
  text += "MimeType=application/octet-stream;text/plain;\n";
  return text;
}

std::optional<std::filesystem::path> XdgSendToEntry::entry_folder() const {
  std::error_code error;
  // The folder is not created here; one that is missing or cannot be examined gives none.
  if (applications_.empty() || !std::filesystem::is_directory(applications_, error)) return std::nullopt;
  return applications_;
}

std::expected<void, base::Refusal> XdgSendToEntry::lay_entry(const std::filesystem::path& program,
                                                             const std::filesystem::path& folder) {
  auto text = send_to_entry_text(program);
  if (!text) return std::unexpected(base::Refusal("the program's path cannot stand in a desktop entry"));
  return lay_file_whole(folder, kSendToEntryName, *text, 0644);
}

}  // namespace dovrik::platform::host
