/*
 * Logs the first five messages after each settle() and counts the rest; the mutex stays held while
 * the log function runs, so that function must not call back into the same object.
 */
#include "platform/host/library_messages.h"

namespace dovrik::platform::host {
namespace {

constexpr std::size_t kShown = 5;

}  // namespace

void LibraryMessages::set_log(LogLine log) {
  std::lock_guard lock(mutex_);
  log_ = log;
}

void LibraryMessages::add(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::lock_guard lock(mutex_);
  if (shown_ == kShown) {
    ++left_out_;
    return;
  }
  ++shown_;
  if (log_ != nullptr) log_(library_, text);
}

void LibraryMessages::settle() {
  std::lock_guard lock(mutex_);
  if (left_out_ != 0 && log_ != nullptr)
    log_(library_, std::to_string(left_out_) + " more of its messages were left out.");
  // Seven messages give five lines and then "2 more"; the next call starts from zero.
  shown_ = left_out_ = 0;
}

}  // namespace dovrik::platform::host
