/*
 * Builds the set of host services in one function and hands them out as a Platform of shared
 * objects. The order matters: the folders come early because the paths of the key, the trash and
 * the settings hang from them, and the windows, the programs and the desktop entries are made
 * before the services that take them. Those services share the same instances instead of making
 * their own.
 */
#include "platform/platform.h"

#include <cstdlib>

#include "base/clock.h"
#include "platform/host/cloud_files.h"
#include "platform/host/computer_name.h"
#include "platform/host/data_protection.h"
#include "platform/host/desktop_entries.h"
#include "platform/host/document_drawing.h"
#include "platform/host/drag_out.h"
#include "platform/host/file_browser.h"
#include "platform/host/file_details.h"
#include "platform/host/file_info.h"
#include "platform/host/file_writes.h"
#include "platform/host/fonts_folder.h"
#include "platform/host/known_folders.h"
#include "platform/host/last_input.h"
#include "platform/host/launcher.h"
#include "platform/host/open_documents.h"
#include "platform/host/looks_module.h"
#include "platform/host/cups_printers.h"
#include "platform/host/office_apps.h"
#include "platform/host/package_system.h"
#include "platform/host/pdf_module.h"
#include "platform/host/program_icon.h"
#include "platform/host/programs.h"
#include "platform/host/recycle_bin.h"
#include "platform/host/registry.h"
#include "platform/host/signature_check.h"
#include "platform/host/running_apps.h"
#include "platform/host/search_index.h"
#include "platform/host/web_page_drawing.h"
#include "platform/host/window_pictures.h"
#include "platform/host/work_folders.h"
#include "platform/host/automation.h"
#include "platform/host/frame_overlay.h"
#include "platform/host/program_entry.h"
#include "platform/host/send_to_entry.h"
#include "platform/send_to_entry.h"

namespace dovrik::platform {

Platform host_platform(const HostPolicy& policy) {
  Platform p;
  auto work = std::make_shared<host::HostWorkFolders>();
  p.work_folders = work;
  auto folders = std::make_shared<host::HostKnownFolders>();
  // Without a data folder the paths still need a root, so /.dovrik stands in: with /d the key is
  // /d/com.dovrik.desktop/user.key and the trash /d/Trash, without one they are under /.dovrik in
  // the same way.
  auto local = folders->local_app_data().value_or(std::filesystem::path("/.dovrik"));
  p.protection = std::make_shared<host::FileKeyProtection>(local / "com.dovrik.desktop" / "user.key");
  p.recycle_bin = std::make_shared<host::FreedesktopTrash>(local / "Trash");
  p.file_browser = std::make_shared<host::HostFileBrowser>();
  // `folders` is empty after this move; later lines have to ask p.folders.
  p.folders = std::move(folders);
  p.writes = std::make_shared<host::HostFileWrites>();
  p.files = std::make_shared<host::HostFileInformation>();
  // getenv answers null for an unset variable, and a std::string must not be made from null; the
  // unset case becomes an empty display name, given alike to the five services that take one.
  const char* display_variable = std::getenv("DISPLAY");
  const std::string display = display_variable != nullptr ? display_variable : "";
  // One instance serves p.windows, the frame overlay, the launcher and the running apps.
  auto windows = std::make_shared<host::XcbAppWindows>(display);
  p.windows = windows;
  p.automation = std::make_shared<host::ModuleAutomation>(display);
  p.frame_overlay = std::make_shared<host::XcbFrameOverlay>(display, windows);
  p.last_input = std::make_shared<host::HostLastInput>(display);
  p.computer_name = std::make_shared<host::HostComputerName>();
  p.search_index = std::make_shared<host::TrackerSearchIndex>();
  auto entries = std::make_shared<host::DesktopEntries>(host::xdg_dirs_from_environment());
  p.installed_apps = entries;
  p.launcher = std::make_shared<host::HostAppLauncher>(entries, windows);
  auto programs = std::make_shared<host::SpawnPrograms>();
  p.programs = programs;
  // The policy's one use here: its is_shell_or_interpreter goes to the running apps.
  p.apps = std::make_shared<host::WindowRunningApps>(windows, programs, entries,
                                                     policy.is_shell_or_interpreter);
  p.packages = std::make_shared<host::HostPackageSystem>(entries, programs, host::HostPackageSystem::Options{});
  auto roaming = p.folders->roaming_app_data().value_or(std::filesystem::path("/.dovrik"));
  p.cloud_files = std::make_shared<host::HostCloudFiles>(roaming / "com.dovrik.desktop", std::make_shared<base::RealClock>());
  p.details = std::make_shared<host::XattrFileDetails>();
  p.drag_out = std::make_shared<host::HostDragOut>();
  p.open_documents = std::make_shared<host::LockFileOpenDocuments>();
  p.icon = std::make_shared<host::HostProgramIcon>();
  p.pictures = host::pictures_on_first_use();
  p.pdf_pages = host::pdf_pages_on_first_use();
  p.pdf_objects = host::pdf_objects_on_first_use();
  p.document_drawing = std::make_shared<host::LibreOfficeDrawing>(work);
  p.web_page_drawing = std::make_shared<host::ChromiumPageDrawing>();
  p.text_recognition = host::text_recognition_on_first_use();
  // No server is named, so the declaration's default applies; the printing module is loaded when a
  // printer method is first called, not here.
  p.printers = host::printers_on_first_use();
  // Asked again without the fallback: the profile settings and the pipe name both derive from the
  // real folder. Without one, NoOfficeAutomation fills the place, so p.office_apps is set either
  // way.
  if (auto config = p.folders->roaming_app_data())
    p.office_apps = std::make_shared<host::LibreOfficeAutomation>(host::LibreOfficeAutomation::Options{
        programs, std::make_shared<base::RealClock>(), host::office_profile_settings(*config),
        host::office_pipe_name(*config)});
  else
    p.office_apps = std::make_shared<host::NoOfficeAutomation>();
  p.window_pictures = std::make_shared<host::XcbWindowPictures>(display);
  // Keys of the system's registry that this machine has no counterpart of.
  p.registry = std::make_shared<host::JsonFileRegistry>(roaming / "com.dovrik.desktop" / "registry.json");
  p.installers = std::make_shared<host::NoWindowsInstallers>();
  host::OsslSignatureCheck::Options seal;
  seal.work = work;
  p.signatures = std::make_shared<host::OsslSignatureCheck>(p.programs, seal);
  p.fonts = std::make_shared<host::XdgFontsFolder>(p.folders->local_app_data(), p.programs);
  auto data_home = p.folders->local_app_data();
  // An absent folder has to stay an empty path: joined with "applications" it would become a
  // relative path, resolved against the current directory.
  p.send_to = std::make_shared<host::XdgSendToEntry>(data_home ? *data_home / "applications" : std::filesystem::path());
  // Without a data folder the entry gets an empty path, which makes its lay_when_missing refuse.
  p.program_entry = std::make_shared<host::XdgProgramEntry>(data_home ? *data_home : std::filesystem::path());
  return p;
}

}  // namespace dovrik::platform
