/*
 * Plays the person in front of the dialogs. Message dialogs don't block: they are answered at once
 * with the label in force, or kept open for press_open. Choosers block their calling thread while
 * held, so a test holds them, waits with await_choosers until the code has opened one, then
 * releases or closes them.
 */
#include "support/fake_dialogs.h"

namespace dovrik::testing {

shell::MessageAnswer FakeDialogs::answer_for(const shell::MessageDialog& d, const std::string& label) {
  // A message with a lone OK button is matched on that word, and its confirm and cancel labels are
  // not looked at.
  if (d.buttons == shell::MessageButtons::ok)
    return label == "OK" ? shell::MessageAnswer::confirm : shell::MessageAnswer::closed;
  if (label == d.confirm_label) return shell::MessageAnswer::confirm;
  if (label == d.cancel_label) return shell::MessageAnswer::cancel;
  return shell::MessageAnswer::closed;
}

void FakeDialogs::press(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

void FakeDialogs::never_answer() {
  std::lock_guard lock(mutex_);
  label_.reset();
}

void FakeDialogs::press_open(const std::string& label) {
  std::vector<Open> open;
  {
    std::lock_guard lock(mutex_);
    // Emptying the list under the lock means each question is answered once, and the callbacks
    // then run unlocked, so they may open new dialogs.
    open.swap(open_);
  }
  for (auto& o : open) o.answered(answer_for(o.dialog, label));
}

void FakeDialogs::choose(std::optional<shell::Picked> picked) {
  std::lock_guard lock(mutex_);
  picked_ = std::move(picked);
}

void FakeDialogs::hold_choosers() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void FakeDialogs::release_choosers() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  cv_.notify_all();
}

std::vector<shell::MessageDialog> FakeDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::size_t FakeDialogs::choosers_opened() const {
  std::lock_guard lock(mutex_);
  return choosers_;
}

bool FakeDialogs::await_choosers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return choosers_ >= count; });
}

void FakeDialogs::show_message(const shell::MessageDialog& dialog,
                               std::function<void(shell::MessageAnswer)> answered) {
  std::optional<std::string> label;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(dialog);
    label = label_;
    if (!label) open_.push_back({dialog, answered});
  }
  if (label) answered(answer_for(dialog, *label));
}

std::optional<shell::Picked> FakeDialogs::pick() {
  std::unique_lock lock(mutex_);
  ++choosers_;
  // Wakes await_choosers, which waits on the same condition variable for the count.
  cv_.notify_all();
  cv_.wait(lock, [&] { return !hold_ || closed_; });
  // Closing wins over a chosen item, and since the flag is never reset, later choosers return
  // empty at once.
  return closed_ ? std::nullopt : picked_;
}

std::optional<shell::Picked> FakeDialogs::pick_folder(const shell::PickDialog&) { return pick(); }
std::optional<shell::Picked> FakeDialogs::pick_file(const shell::PickDialog&) { return pick(); }

void FakeDialogs::close_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace dovrik::testing
