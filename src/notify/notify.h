#pragma once
// Notifications for the pages: the checks of a request, the front-window rule, the rate, and the clicks.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/app.h"
#include "shell/notifications.h"

namespace dovrik::notify {

struct Notify {
  std::mutex lock;
  // When recent notifications passed the rate, oldest first; never more than six.
  std::deque<std::chrono::steady_clock::time_point> recent;
};

inline constexpr std::size_t kTitleLimit = 80;
inline constexpr std::size_t kBodyLimit = 240;
inline constexpr std::size_t kMostAtOnce = 6;
inline constexpr std::size_t kMostWithdrawn = 200;

// Fills the click slot with a callback over the handle that runs on_toast_click, and sends the desktop's
// clicks on notifications to the slot.
void install_notify_click(const shell::App& app);
// Shows the main window, then emits "notify-open" with the tag and the open map.
void on_toast_click(const shell::App& app, const std::string& tag, const std::map<std::string, std::string>& open);

// The tidied request, or none when the title tidies to nothing, the tag or the open map does not pass.
std::optional<shell::Notification> make_toast(std::string_view title, std::string_view body, std::string tag,
                                              std::map<std::string, std::string> open);
// 1 to 64 bytes of ASCII letters, digits, "-", ":" and "_".
bool tag_ok(std::string_view tag);
// "&", "<", ">", the double quote and the apostrophe as entities, the ampersand first.
std::string xml_escape(std::string_view text);
// The member looks at the program: `main` drawn, visible, not minimised and focused, or `glance` drawn and
// visible.
bool app_window_in_front(const shell::App& app);
// Under the Notify lock: drops times a minute old or older, then lets `now` in while fewer than six remain.
bool toast_rate(std::deque<std::chrono::steady_clock::time_point>& recent, std::chrono::steady_clock::time_point now);

base::Json notify(const shell::App& app, Notify& state, const std::string& title, const std::string& body,
                  const std::string& tag, std::optional<std::map<std::string, std::string>> open,
                  const std::optional<std::string>& level);
base::Json notify_status(const shell::App& app);
// Takes back the first 200 well-formed tags; answers how many.
base::Json withdraw_notifications(const shell::App& app, const std::vector<std::string>& tags);

}  // namespace dovrik::notify
