/*
 * Keeps one callback for the whole process behind a mutex: the first non-empty one stored stays,
 * and readers get a copy to call without the lock.
 */
#include "startup/click_slot.h"

#include <mutex>

namespace dovrik::startup {
namespace {

struct Slot {
  std::mutex lock;
  ClickCallback callback;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void store_click_callback(ClickCallback callback) {
  if (!callback) return;
  Slot& s = slot();
  std::lock_guard lock(s.lock);
  if (!s.callback) s.callback = std::move(callback);
}

ClickCallback click_callback() {
  Slot& s = slot();
  std::lock_guard lock(s.lock);
  return s.callback;
}

}  // namespace dovrik::startup
