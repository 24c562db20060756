#include "resident/resident.h"

#include <algorithm>
#include <memory>

#include "shell/tray.h"

namespace dovrik::resident {

bool load_resident_notes(const shell::App& app) {
  // The resident commands and the switch's start-at-login offer find the notes as managed state.
  app.manage(std::make_shared<Resident>());
  const auto& args = app.args();
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

std::expected<void, std::string> start_resident(const shell::App& app) {
  // A desktop without a tray keeps the program in its window.
  (void)app.tray().show_icon();
  return {};
}

void still_here_notice(shell::Window&, shell::WindowEvent) {}

void show_main_window(const shell::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

bool login_item_enabled(const shell::App&) { return false; }

void save_resident_notes(Resident& resident, const std::function<void(Notes&)>& change) {
  std::lock_guard lock(resident.notes_lock);
  change(resident.notes);
}

bool offer_login_item(const shell::App& app) { return login_item_enabled(app); }

}  // namespace dovrik::resident
