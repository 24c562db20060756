/*
 * Makes a fresh temporary folder and fills `platform` with fakes and with host implementations set
 * to paths below that folder. Several fakes are held both by a member and by `platform`, so what a
 * test changes through the member is the object that the platform uses. The known folders are set
 * first because later parts take their paths from them, and the constructor itself uses write()
 * for its fontconfig files. The destructor removes the whole folder.
 */
#include "support/temp_home.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/data_protection.h"
#include "platform/host/desktop_entries.h"
#include "platform/host/file_details.h"
#include "platform/host/file_writes.h"
#include "platform/host/pdf_module.h"
#include "platform/host/fonts_folder.h"
#include "platform/host/programs.h"
#include "platform/host/recycle_bin.h"
#include "platform/host/registry.h"
#include "platform/host/work_folders.h"
#include "support/fake_program_icon.h"

namespace dovrik::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dovrik-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so from here on `pattern` holds the path of the folder it
  // made.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  // Resolves symbolic links in the temporary path, so that paths below root_ compare equal to ones
  // that were resolved elsewhere.
  root_ = std::filesystem::canonical(pattern);
  folders = std::make_shared<FakeKnownFolders>();
  folders->profile_path = root_;
  folders->roaming = root_ / ".config";
  folders->local = root_ / ".local" / "share";
  folders->runtime = root_ / ".run";
  std::filesystem::create_directories(*folders->runtime);
  platform.folders = folders;
  platform.work_folders = std::make_shared<platform::host::HostWorkFolders>(work_place());
  files = std::make_shared<FakeFileInformation>();
  apps = std::make_shared<FakeRunningApps>();
  platform.files = files;
  platform.apps = apps;
  last_input = std::make_shared<FakeLastInput>();
  platform.last_input = last_input;
  computer_name = std::make_shared<FakeComputerName>("Test PC");
  platform.computer_name = computer_name;
  cloud_files = std::make_shared<FakeCloudFiles>();
  platform.cloud_files = cloud_files;
  // The key file lies in this home's data folder, so it goes when the home is removed and is not
  // shared with another TempHome.
  platform.protection =
      std::make_shared<platform::host::FileKeyProtection>(*folders->local / "com.dovrik.desktop" / "user.key");
  platform.writes = std::make_shared<platform::host::HostFileWrites>();
  // The desktop's apps and file kinds come from this home alone, never from the machine's own.
  platform::host::XdgDirs xdg;
  // .xdg-data is also the folder that ProgramProcess puts in XDG_DATA_DIRS, so both look in the
  // same place when given the same home.
  xdg.data = {*folders->local, root_ / ".xdg-data"};
  xdg.config = {root_ / ".config"};
  xdg.search_path = (root_ / "bin").string();
  // One object serves both the list of apps and the launcher, so the two work from the same
  // entries.
  auto entries = std::make_shared<platform::host::DesktopEntries>(xdg);
  platform.installed_apps = entries;
  platform.launcher = std::make_shared<platform::host::HostAppLauncher>(entries);
  programs = std::make_shared<FakePrograms>(root_ / ".npm-global");
  platform.programs = programs;
  // The desktop trash inside this home, as a file manager of the member would see it.
  platform.recycle_bin = std::make_shared<platform::host::FreedesktopTrash>(*folders->local / "Trash");
  platform.file_browser = file_browser;
  // Tags, comments and marks of origin on the files of this home, in their real attributes.
  platform.details = std::make_shared<platform::host::XattrFileDetails>();
  platform.pdf_objects = platform::host::pdf_objects_on_first_use();
  platform.icon = std::make_shared<FakeProgramIcon>();
  // The registry's keys in the data folder, and the member's fonts in this home's data folder.
  platform.registry = std::make_shared<platform::host::JsonFileRegistry>(data_folder() / "registry.json");
  // fc-cache runs with this home's fontconfig settings: its fonts folder, and no cache folder but its own.
  write(".test/fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir prefix=\"xdg\">fonts</dir>\n"
                            "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n</fontconfig>\n");
  // Builds a script that sets the variables through env for this one program and leaves the test
  // process's own environment alone. The single quotes keep a path with spaces in one word, "$@"
  // passes the caller's arguments on unchanged, and exec makes the exit code that of fc-cache.
  std::string fc_cache = "#!/bin/sh\nexec /usr/bin/env";
  for (const std::string& setting : fontconfig_environment()) fc_cache += " '" + setting + "'";
  std::filesystem::path program = write(".test/fc-cache", fc_cache + " /usr/bin/fc-cache \"$@\"\n");
  // A file made by ofstream has no execute permission, and the script could not be started without
  // it.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  platform.fonts = std::make_shared<platform::host::XdgFontsFolder>(folders->local, platform.programs, program);
}

// Needs root_ and folders->local to be set. The prefix="xdg" entries in fonts.conf resolve against
// these variables: the fonts folder becomes .local/share/fonts and the cache .cache/fontconfig,
// both inside this home.
std::vector<std::string> TempHome::fontconfig_environment() const {
  return {"FONTCONFIG_FILE=" + (root_ / ".test" / "fonts.conf").string(),
          "XDG_DATA_HOME=" + (*folders->local).string(), "XDG_CACHE_HOME=" + (root_ / ".cache").string()};
}

TempHome::~TempHome() {
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Creates missing parent folders and replaces a file that is already there. `relative` must not
// begin with a slash, because joining an absolute path to root_ gives that path alone, outside
// this home. The stream closes on return, so the caller can read or run the file at once.
std::filesystem::path TempHome::write(const std::string& relative, std::string_view content) const {
  std::filesystem::path p = root_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempHome::read(const std::string& relative) const { return read_file(root_ / relative); }

// A file that cannot be opened gives an empty string, the same as an empty file; a test that must
// tell them apart has to check that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace dovrik::testing
