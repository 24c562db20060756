#pragma once
// Notifications: the state start-up registers, the click slot and the click callback. Showing toasts is not
// reached on this computer yet.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace dovrik::notify {

struct Notify {
  std::mutex lock;
  std::deque<std::chrono::steady_clock::time_point> shown;
};

// Fills the click slot with a callback over the handle that runs on_toast_click, and sends the desktop's
// clicks on notifications to the slot.
void install_notify_click(const shell::App& app);
// Shows the main window, then emits "notify-open" with the tag and the open map.
void on_toast_click(const shell::App& app, const std::string& tag, const std::map<std::string, std::string>& open);

}  // namespace dovrik::notify
