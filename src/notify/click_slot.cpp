/*
 * Keeps the first non-empty callback under a mutex and hands out copies, so a caller runs its copy
 * unlocked.
 */
#include "notify/click_slot.h"

namespace dovrik::notify {

void ClickSlot::store(ClickCallback callback) {
  if (!callback) return;
  std::lock_guard lock(lock_);
  if (!callback_) callback_ = std::move(callback);
}

ClickCallback ClickSlot::callback() const {
  std::lock_guard lock(lock_);
  return callback_;
}

}  // namespace dovrik::notify
