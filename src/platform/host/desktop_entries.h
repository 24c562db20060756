#pragma once
// Installed programs as this desktop lists them: freedesktop.org desktop entries, the defaults of
// mimeapps.list and the file kinds of shared-mime-info.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "platform/app_launcher.h"
#include "platform/app_windows.h"
#include "platform/installed_apps.h"

namespace dovrik::platform::host {

// Where the desktop keeps its data and settings, each list in precedence order.
struct XdgDirs {
  std::vector<std::filesystem::path> data;    // $XDG_DATA_HOME, then $XDG_DATA_DIRS
  std::vector<std::filesystem::path> config;  // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
  std::vector<std::string> desktops;          // $XDG_CURRENT_DESKTOP, lower-cased
  std::string search_path;                    // $PATH
};
XdgDirs xdg_dirs_from_environment();

struct DesktopEntry {
  std::filesystem::path file;
  std::string id;  // "org.example.Editor.desktop"
  std::string name;
  std::string exec;
  std::string try_exec;
  std::string icon;
  bool no_display = false;
  bool hidden = false;
  bool terminal = false;
  std::vector<std::string> mime_types;
};

// The [Desktop Entry] group of an application entry; none for any other kind of file.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file, std::string id);

// The Exec line as an argument vector with `files` in place of its field codes; none when the line does
// not parse. No shell ever sees it.
std::optional<std::vector<std::string>> exec_arguments(const DesktopEntry& entry,
                                                       const std::vector<std::string>& files);

class DesktopEntries final : public InstalledApps {
 public:
  explicit DesktopEntries(XdgDirs dirs) : dirs_(std::move(dirs)) {}

  std::optional<std::filesystem::path> find_installed_app(std::string_view name) const override;
  std::string app_name_for_path(const std::filesystem::path& program) const override;
  std::optional<std::filesystem::path> app_for_extension(const std::filesystem::path& file) const override;
  ProgramKind program_kind(const std::filesystem::path& program) const override;
  bool runs_when_opened(std::string_view kind) const override;
  bool is_shortcut(const std::filesystem::path&) const override { return false; }

  // The usable application entries, the first of each id only, at most 5000 files looked at.
  std::vector<DesktopEntry> entries() const;
  // The file kind shared-mime-info gives a file name, or none.
  std::optional<std::string> mime_type_for(std::string_view file_name) const;
  // The entry the desktop opens this kind with, or none.
  std::optional<DesktopEntry> default_for(std::string_view mime_type) const;
  std::optional<std::filesystem::path> find_in_search_path(std::string_view name) const;

 private:
  bool usable(const DesktopEntry& entry) const;
  // The entry whose Exec line starts this program file, or none.
  std::optional<DesktopEntry> entry_starting(const std::filesystem::path& program) const;
  XdgDirs dirs_;
};

class HostAppLauncher final : public AppLauncher {
 public:
  // Without `windows`, no window is put in front.
  explicit HostAppLauncher(std::shared_ptr<const DesktopEntries> entries, std::shared_ptr<AppWindows> windows = {})
      : entries_(std::move(entries)), windows_(std::move(windows)) {}
  std::expected<void, base::Refusal> open_in_app(const std::filesystem::path& item,
                                                 const std::optional<std::filesystem::path>& program) override;
  std::expected<void, base::Refusal> start_program(const std::filesystem::path& program) override;
  std::expected<void, base::Refusal> start_with_argument(const std::filesystem::path& program,
                                                         std::string_view argument) override;
  bool bring_forward(std::uint32_t pid) override { return windows_ && windows_->bring_forward(pid); }

 private:
  std::expected<void, base::Refusal> start(const std::filesystem::path& program, const std::vector<std::string>& files);
  std::shared_ptr<const DesktopEntries> entries_;
  std::shared_ptr<AppWindows> windows_;
};

}  // namespace dovrik::platform::host
