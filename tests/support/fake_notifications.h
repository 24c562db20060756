#pragma once
// Notifications a test clicks on as the member would.
#include <mutex>
#include <utility>

#include "shell/notifications.h"

namespace dovrik::testing {

class FakeNotifications final : public shell::Notifications {
 public:
  void on_click(shell::NotificationClick click) override {
    std::lock_guard lock(mutex_);
    click_ = std::move(click);
  }
  // Answers false when no one takes the clicks.
  bool click(const std::string& tag, const std::map<std::string, std::string>& open) {
    shell::NotificationClick click;
    {
      std::lock_guard lock(mutex_);
      click = click_;
    }
    if (!click) return false;
    click(tag, open);
    return true;
  }

 private:
  std::mutex mutex_;
  shell::NotificationClick click_;
};

}  // namespace dovrik::testing
