/*
 * Checks a page's request for a notification, shows it through the shell, and brings clicks back
 * to the page. A request passes make_toast, then the front-window test, then the rate, and only
 * then reaches the desktop; the answer names the step that stopped it. A click goes from the
 * desktop to the ClickSlot's callback and on to on_toast_click. The times in Notify are the state
 * that calls share, guarded by its lock.
 */
#include "notify/notify.h"

#include <algorithm>

#include "base/tidy_line.h"
#include "notify/click_slot.h"
#include "resident/resident.h"
#include "shell/notifications.h"
#include "shell/window.h"

namespace dovrik::notify {

void install_notify_click(const shell::App& app) {
  auto slot = app.state<ClickSlot>();
  if (!slot) return;
  // The slot is the app's own state: a strong handle in it would keep the app alive for ever.
  std::weak_ptr<shell::AppCore> weak = app.core();
  // The slot keeps its first callback, so installing again leaves this one in place.
  slot->store([weak](const std::string& tag, const std::map<std::string, std::string>& open) {
    if (auto core = weak.lock()) on_toast_click(shell::App(core), tag, open);
  });
  // The slot is looked up at the click, not now; once the app is gone, or while the slot is empty,
  // a click does nothing.
  app.notifications().on_click([weak](const std::string& tag, const std::map<std::string, std::string>& open) {
    auto core = weak.lock();
    auto slot = core ? shell::App(core).state<ClickSlot>() : nullptr;
    if (auto callback = slot ? slot->callback() : nullptr) callback(tag, open);
  });
}

void on_toast_click(const shell::App& app, const std::string& tag, const std::map<std::string, std::string>& open) {
  resident::show_main_window(app);
  base::Json payload = base::Json::object();
  payload["tag"] = tag;
  // Set before the loop, so the key holds an object even when the map is empty.
  payload["open"] = base::Json::object();
  for (const auto& [k, v] : open) payload["open"][k] = v;
  app.emit("notify-open", payload);
}

bool tag_ok(std::string_view tag) { return resident::ascii_word(tag, 64, "-:_"); }

// One pass over the input, so an ampersand written here is not escaped again: "<" gives "&lt;",
// not "&amp;lt;".
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<shell::Notification> make_toast(std::string_view title, std::string_view body, std::string tag,
                                              std::map<std::string, std::string> open) {
  shell::Notification n;
  n.title = base::tidy_line(title, kTitleLimit);
  n.body = base::tidy_line(body, kBodyLimit);
  // The title is tested after tidying, so one that tidies to nothing fails; an empty body passes.
  if (n.title.empty() || !tag_ok(tag) || !resident::surface_params_ok(open)) return std::nullopt;
  n.tag = std::move(tag);
  n.open = std::move(open);
  return n;
}

bool app_window_in_front(const shell::App& app) {
  // A window that is on no screen is in front of nobody, whatever the shell last asked of it.
  if (auto main = app.window("main");
      main && main->is_drawn() && main->is_visible() && !main->is_minimized() && main->is_focused())
    return true;
  auto glance = app.window("glance");
  return glance && glance->is_drawn() && glance->is_visible();
}

bool toast_rate(std::deque<std::chrono::steady_clock::time_point>& recent, std::chrono::steady_clock::time_point now) {
  // The cast cuts to whole seconds, so a time 59.9 seconds old still counts and one 60 seconds old
  // goes. The loop can stop at the first young one because the oldest is in front.
  while (!recent.empty() && std::chrono::duration_cast<std::chrono::seconds>(now - recent.front()).count() >= 60)
    recent.pop_front();
  // A refused call is not recorded, so trying again does not lengthen the wait: after six at
  // second 0, one at 59 is refused and one at 60 passes.
  if (recent.size() >= kMostAtOnce) return false;
  recent.push_back(now);
  return true;
}

namespace {

base::Json not_shown(const char* why) { return base::Json{{"shown", false}, {"why", why}}; }

}  // namespace

base::Json notify(const shell::App& app, Notify& state, const std::string& title, const std::string& body,
                  const std::string& tag, std::optional<std::map<std::string, std::string>> open,
                  const std::optional<std::string>& level) {
  auto toast = make_toast(title, body, tag, std::move(open).value_or(std::map<std::string, std::string>()));
  if (!toast) return not_shown("invalid");
  // A request without a level compares unequal here and is not silent.
  toast->silent = level == "passive";
  if (app_window_in_front(app)) return not_shown("front");
  {
    // The lock covers the rate alone and is released before show(). Requests stopped earlier use
    // up none of the six, but one that show() then turns down has used its place.
    std::lock_guard lock(state.lock);
    if (!toast_rate(state.recent, app.clock().now())) return not_shown("limit");
  }
  if (!app.notifications().show(*toast)) return not_shown("unavailable");
  return base::Json{{"shown", true}};
}

base::Json notify_status(const shell::App& app) {
  switch (app.notifications().allowed()) {
    case shell::NotificationsAllowed::yes: return base::Json{{"allowed", "yes"}};
    case shell::NotificationsAllowed::no: return base::Json{{"allowed", "no"}};
    case shell::NotificationsAllowed::unavailable: break;
  }
  return base::Json{{"allowed", "unavailable"}};
}

base::Json withdraw_notifications(const shell::App& app, const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    // The limit counts kept tags, so malformed ones take no room.
    if (kept.size() == kMostWithdrawn) break;
    if (tag_ok(tag)) kept.push_back(tag);
  }
  for (const auto& tag : kept) app.notifications().withdraw(tag);
  // This counts the tags passed on, repeated ones included, not the notifications that were really
  // taken down.
  return base::Json{{"withdrawn", kept.size()}};
}

}  // namespace dovrik::notify
