/*
 * Drives the Figma desktop app through its accessibility controls to start the dovrik plugin. The
 * import finds the window, opens Plugins and then Development in the main menu, imports the
 * manifest through the file dialog if the plugin is not listed, and presses its entry. Each opened
 * menu needs a pause and a refresh before its items can be found, so the order of these calls
 * matters.
 */
#include "computer/hands/figma_hand.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "computer/apps/file_dialog.h"
#include "computer/figma/figma_files.h"

namespace dovrik::computer::hands {
namespace {

using namespace std::chrono_literals;

const std::initializer_list<std::string_view> kMainMenu = {"Main menu", "메인 메뉴"};
constexpr std::string_view kImportItem = "Import plugin from manifest\u2026";
constexpr auto kMenuOpens = 700ms;
constexpr auto kFileDialogTime = 10s;
constexpr auto kAfterImport = 1500ms;

bool shows_file(AutomationSession& session, ControlId window, std::string_view file) {
  return figma::loose_name_match(split_title(session.name(window)), file);
}

ControlId main_menu(AutomationSession& session, ControlId window) {
  return first_named(session, window, kMainMenu, {ControlKind::button});
}

ControlId dovrik_entry(AutomationSession& session, ControlId window) {
  return first_named(session, window, {"dovrik"}, {ControlKind::check_box});
}

}  // namespace

// Title and main menu must be found on the same window; a window whose title matches but whose
// menu button cannot be found does not count as ready.
bool figma_window_ready(AutomationSession& session, const std::vector<ControlId>& windows, std::string_view file) {
  for (ControlId window : windows)
    if (shows_file(session, window, file) && main_menu(session, window)) return true;
  return false;
}

bool look_at_figma_window(AutomationSession& session, std::string_view file, std::uint32_t pid) {
  return figma_window_ready(session, session.process_elements(pid), file);
}

// An empty result is success; otherwise the text says which step failed, worded to follow the
// app's name.
PressFailure open_figma_development_menu(AutomationSession& session, base::Clock& clock, ControlId window) {
  ControlId menu = main_menu(session, window);
  if (!menu) return "its main menu was not there";
  // A menu that would not open shows in the next search.
  session.expand(menu);
  clock.sleep_for(kMenuOpens);
  // The session keeps what it read of the window: an opened menu's items are read only once asked again.
  session.refresh(window);
  // The order follows the nesting: Development can be found only once Plugins is open and the
  // window has been read again.
  for (std::string_view name : {"Plugins", "Development"}) {
    ControlId item = first_named(session, window, {name}, {ControlKind::menu_item});
    if (!item) return fmt::format("its menu had no {}", name);
    session.expand(item);
    clock.sleep_for(kMenuOpens);
    session.refresh(window);
  }
  return std::nullopt;
}

PressFailure import_figma_plugin(AutomationSession& session, base::Clock& clock, std::uint32_t pid,
                                 std::string_view file, const std::filesystem::path& manifest) {
  ControlId window = 0;
  for (ControlId element : session.process_elements(pid)) {
    // With no file named, the first element of the process is taken; otherwise the first whose
    // title matches.
    if (file.empty() || shows_file(session, element, file)) {
      window = element;
      break;
    }
  }
  if (!window) return "its window was not there";
  if (auto failed = open_figma_development_menu(session, clock, window)) return failed;

  // A listed entry means the plugin was imported before, so the file dialog is skipped.
  if (!dovrik_entry(session, window)) {
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined counts as a
    // missing manifest. Testing it before the press avoids opening a dialog that has nothing to
    // pick.
    if (!std::filesystem::is_regular_file(manifest, error))
      return "dovrik's plugin is not laid on this PC \u2014 set it up (ComputerSetUp, figma) first";
    ControlId import = first_named(session, window, {kImportItem}, {ControlKind::menu_item});
    if (!import) return fmt::format("its Development menu had no {}", kImportItem);
    if (!session.press(import)) return fmt::format("{} did not take the press", kImportItem);
    if (auto failed = apps::fill_file_dialog(session, clock, pid, manifest.string(), kFileDialogTime)) return failed;
    clock.sleep_for(kAfterImport);
    // The menu gained the imported plugin: what this session read of it is stale.
    session.refresh(window);
    if (auto failed = open_figma_development_menu(session, clock, window)) return failed;
  }

  // Looked up anew, since the menu may have been reopened after an import.
  ControlId entry = dovrik_entry(session, window);
  if (!entry) return "dovrik was not in Figma's Development menu, even once imported";
  // The entry's own press toggles it, or invokes it where it does not toggle.
  if (!session.press(entry)) return "dovrik in Figma's Development menu did not take the press";
  return std::nullopt;
}

}  // namespace dovrik::computer::hands
