#include "notify/notify.h"

#include "notify/click_slot.h"
#include "resident/resident.h"
#include "shell/notifications.h"

namespace dovrik::notify {

void install_notify_click(const shell::App& app) {
  auto slot = app.state<ClickSlot>();
  if (!slot) return;
  // The slot is the app's own state: a strong handle in it would keep the app alive for ever.
  std::weak_ptr<shell::AppCore> weak = app.core();
  slot->store([weak](const std::string& tag, const std::map<std::string, std::string>& open) {
    if (auto core = weak.lock()) on_toast_click(shell::App(core), tag, open);
  });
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
  payload["open"] = base::Json::object();
  for (const auto& [k, v] : open) payload["open"][k] = v;
  app.emit("notify-open", payload);
}

}  // namespace dovrik::notify
