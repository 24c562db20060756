#pragma once
// The acts on the member's running apps: listing them, reading one's controls, pressing or filling one, and
// asking one to quit.
#include <chrono>
#include <memory>
#include <string_view>

#include "computer/road/act_row.h"
#include "platform/app_windows.h"

namespace dovrik::computer::apps {

// The member's app windows, or none seen where this computer has no window service.
std::shared_ptr<platform::AppWindows> seen_windows(const Computer& computer);

// ComputerApps: the running apps with the titles of their windows, and which is in front.
road::ActAnswer list_apps(road::ActContext& c);
// AppRead: the controls of the app's window, or the items of one of its menus.
road::ActAnswer read_app(road::ActContext& c, std::string_view app, std::string_view menu);
// AppAct: presses or fills one control, after the sign-off gate for presses that cannot be taken back.
road::ActAnswer act_in_app(road::ActContext& c);

inline constexpr std::chrono::seconds kQuitWait{10};
// Whether the agent never quits an app by this name: this program and the system's file manager.
bool is_never_quit(std::string_view name);
// ComputerQuit: asks every window of the app to close and waits at most `wait` for them to go.
road::ActAnswer quit_app(road::ActContext& c, std::string_view app, std::chrono::milliseconds wait = kQuitWait);

}  // namespace dovrik::computer::apps
