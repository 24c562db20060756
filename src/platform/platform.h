#pragma once
// The services of the operating system that the program uses, built once by main (host) or by a test (fakes).
#include <functional>
#include <memory>
#include <string_view>

#include "platform/app_launcher.h"
#include "platform/cloud_files.h"
#include "platform/computer_name.h"
#include "platform/data_protection.h"
#include "platform/drag_out.h"
#include "platform/file_browser.h"
#include "platform/file_details.h"
#include "platform/file_info.h"
#include "platform/file_writes.h"
#include "platform/installed_apps.h"
#include "platform/known_folders.h"
#include "platform/last_input.h"
#include "platform/open_documents.h"
#include "platform/program_icon.h"
#include "platform/programs.h"
#include "platform/recycle_bin.h"
#include "platform/running_apps.h"
#include "platform/search_index.h"

namespace dovrik::platform {

// Services whose headers only their users include, so that adding one rebuilds little.
class Registry;
class SignatureCheck;
class FontsFolder;
class Launcher;
class SendToEntry;
class ProgramEntry;
class Pictures;
class PdfPages;
class PdfObjects;
class DocumentDrawing;
class WebPageDrawing;
class TextRecognition;
class WindowPictures;
class AppWindows;
class Automation;
class FrameOverlay;
class Printers;
class OfficeApps;
class WorkFolders;
class PackageSystem;

struct Platform {
  std::shared_ptr<KnownFolders> folders;
  // The program's private work folders; empty: no work that needs one is done.
  std::shared_ptr<WorkFolders> work_folders;
  std::shared_ptr<DataProtection> protection;
  std::shared_ptr<FileWrites> writes;
  std::shared_ptr<FileInformation> files;
  std::shared_ptr<RunningApps> apps;
  std::shared_ptr<LastInput> last_input;
  std::shared_ptr<ComputerName> computer_name;
  std::shared_ptr<DragOut> drag_out;
  std::shared_ptr<OpenDocuments> open_documents;
  std::shared_ptr<SearchIndex> search_index;
  std::shared_ptr<InstalledApps> installed_apps;
  std::shared_ptr<AppLauncher> launcher;
  std::shared_ptr<CloudFiles> cloud_files;
  std::shared_ptr<Programs> programs;
  std::shared_ptr<RecycleBin> recycle_bin;
  std::shared_ptr<FileBrowser> file_browser;
  std::shared_ptr<FileDetails> details;
  std::shared_ptr<ProgramIcon> icon;
  // Empty until the host or the test gives one; callers answer that it is not reached here.
  std::shared_ptr<Registry> registry;
  std::shared_ptr<SignatureCheck> signatures;
  std::shared_ptr<FontsFolder> fonts;
  std::shared_ptr<Launcher> installers;
  std::shared_ptr<SendToEntry> send_to;
  std::shared_ptr<ProgramEntry> program_entry;
  std::shared_ptr<Pictures> pictures;
  std::shared_ptr<PdfPages> pdf_pages;
  std::shared_ptr<PdfObjects> pdf_objects;
  std::shared_ptr<DocumentDrawing> document_drawing;
  std::shared_ptr<WebPageDrawing> web_page_drawing;
  std::shared_ptr<TextRecognition> text_recognition;
  std::shared_ptr<WindowPictures> window_pictures;
  // The member's app windows; empty: none is seen.
  std::shared_ptr<AppWindows> windows;
  // Other apps' controls; empty: none is reached.
  std::shared_ptr<Automation> automation;
  // The working frame's windows; empty: no frame is drawn.
  std::shared_ptr<FrameOverlay> frame_overlay;
  std::shared_ptr<Printers> printers;
  std::shared_ptr<OfficeApps> office_apps;
  // The package system's applications; empty: the registry's uninstall keys list the programs.
  std::shared_ptr<PackageSystem> packages;
};

// What the host takes from the program above it when it is made.
struct HostPolicy {
  // Shells, script hosts and interpreters, by program name: the apps that start one are developer tools.
  std::function<bool(std::string_view program_name)> is_shell_or_interpreter;
};

// The implementations for this machine.
Platform host_platform(const HostPolicy& policy);

}  // namespace dovrik::platform
