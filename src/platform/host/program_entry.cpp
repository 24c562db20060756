/*
 * Lays the program's icons and its desktop entry into the member's data folder, leaving whatever
 * already stands there. The icons go first and the entry last; the first failed write ends the
 * run, and a later run goes on with what is still missing.
 */
#include "platform/host/program_entry.h"

#include <system_error>

#include "base/refusal.h"
#include "platform/host/program_icon.h"
#include "platform/host/send_to_entry.h"

namespace dovrik::platform::host {
namespace {

// A link is not followed, so one that points nowhere still counts as present; so does a file whose
// state cannot be read, and neither is overwritten.
bool missing(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::string> program_entry_text(const std::filesystem::path& program) {
  auto exec = exec_line_program(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=dovrik\n";
  text += "Comment=Let your AI agent work on this PC\n";
  // %u receives the one address being opened, which the scheme handler below needs.
  text += "Exec=" + *exec + " %u\n";
  text += "Icon=" + std::string(kProgramIconName) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Network;\n";
  text += "MimeType=x-scheme-handler/dovrik;\n";
  text += "StartupWMClass=dovrik\n";
  return text;
}

std::expected<void, base::Refusal> XdgProgramEntry::lay_when_missing(const std::filesystem::path& program) {
  if (data_home_.empty()) return std::unexpected(base::Refusal("the member has no data folder"));
  std::error_code error;
  for (int size : kIconSizes) {
    // A size of 48 gives icons/hicolor/48x48/apps.
    auto folder = data_home_ / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    auto name = std::string(kProgramIconName) + ".png";
    if (!missing(folder / name)) continue;
    std::filesystem::create_directories(folder, error);
    if (auto laid = lay_file_whole(folder, name, program_icon_png(size), 0644); !laid) return laid;
  }
  auto applications = data_home_ / "applications";
  // An entry that stands is kept, whatever program path it names.
  if (!missing(applications / kProgramEntryName)) return {};
  auto text = program_entry_text(program);
  if (!text) return std::unexpected(base::Refusal("the program's path cannot stand in a desktop entry"));
  std::filesystem::create_directories(applications, error);
  return lay_file_whole(applications, kProgramEntryName, *text, 0644);
}

}  // namespace dovrik::platform::host
