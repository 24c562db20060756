#pragma once
// The slot for clicks on notifications, held by the app: filled once, never replaced.
#include <mutex>

#include "shell/notifications.h"

namespace dovrik::notify {

using ClickCallback = shell::NotificationClick;

class ClickSlot {
 public:
  // Keeps `callback` when the slot is still empty; a later callback is dropped without being called.
  void store(ClickCallback callback);
  // What the slot holds; empty when nothing was stored.
  ClickCallback callback() const;

 private:
  mutable std::mutex lock_;
  ClickCallback callback_;
};

}  // namespace dovrik::notify
