/*
 * Keeps shown notifications and withdrawn tags in memory, and holds the click handler given last
 * so that a test can fire it. One mutex guards the handler, the working flag and both lists, and
 * the two list readers hand out copies. Once the service is told to stop working, showing is
 * refused while withdrawals are still recorded.
 */
#pragma once
// Notifications a test clicks on as the member would; it records what was shown and taken back.
#include <mutex>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "shell/notifications.h"

namespace dovrik::testing {

class FakeNotifications final : public shell::Notifications {
 public:
  void on_click(shell::NotificationClick click) override {
    std::lock_guard lock(mutex_);
    click_ = std::move(click);
  }
  std::expected<void, base::Refusal> show(const shell::Notification& notification) override {
    std::lock_guard lock(mutex_);
    // Refuses before recording, so a failed notification does not appear in shown().
    if (!working_) return std::unexpected(base::Refusal("no notification service"));
    shown_.push_back(notification);
    return {};
  }
  void withdraw(const std::string& tag) override {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(tag);
  }
  shell::NotificationsAllowed allowed() override {
    std::lock_guard lock(mutex_);
    return working_ ? shell::NotificationsAllowed::yes : shell::NotificationsAllowed::unavailable;
  }
  // Answers false when no one takes the clicks.
  bool click(const std::string& tag, const std::map<std::string, std::string>& open) {
    shell::NotificationClick click;
    {
      std::lock_guard lock(mutex_);
      // The handler is copied and called after the lock is released: a handler that shows or
      // withdraws a notification takes this same mutex, which cannot be locked twice by one
      // thread.
      click = click_;
    }
    if (!click) return false;
    click(tag, open);
    return true;
  }
  void stop_working() {
    std::lock_guard lock(mutex_);
    working_ = false;
  }
  std::vector<shell::Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::string> withdrawn() const {
    std::lock_guard lock(mutex_);
    return withdrawn_;
  }

 private:
  mutable std::mutex mutex_;
  shell::NotificationClick click_;
  bool working_ = true;
  std::vector<shell::Notification> shown_;
  std::vector<std::string> withdrawn_;
};

}  // namespace dovrik::testing
