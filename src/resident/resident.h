#pragma once
// Resident mode: what start-up and the switch of This computer use of it. The tray, the glance window,
// resident.json and start at login are not reached on this computer yet.
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "shell/app.h"
#include "shell/window.h"

namespace dovrik::resident {

struct Notes {
  bool offered_login = false;  // the start-at-login question was offered once
};

struct Resident {
  std::mutex notes_lock;
  Notes notes;
};

// Registers the resident state; answers whether this start is hidden: the command line holds `--hidden`.
bool load_resident_notes(const shell::App& app);
std::expected<void, std::string> start_resident(const shell::App& app);
void still_here_notice(shell::Window& main, shell::WindowEvent event);
// Show, unminimise and focus the window `main`, each error ignored; nothing when it is not there.
void show_main_window(const shell::App& app);

bool login_item_enabled(const shell::App& app);
void save_resident_notes(Resident& resident, const std::function<void(Notes&)>& change);
// Offers start at login; answers whether it is on afterwards.
bool offer_login_item(const shell::App& app);

}  // namespace dovrik::resident
