/*
 * Tells how long the user has been idle, from the X screen saver when it answers and otherwise
 * from the newest read among the user's terminals. The X connection is shared by the callers of
 * one object and used under its mutex.
 */
#include "platform/host/last_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <xcb/screensaver.h>

#include "platform/host/xcb_util.h"

namespace dovrik::platform::host {

HostLastInput::~HostLastInput() = default;

std::optional<double> HostLastInput::seconds_since_input() const {
  std::lock_guard lock(mutex_);
  // Dropping a broken connection before the next line lets this same call open a new one.
  if (connection_ && xcb().xcb_connection_has_error(connection_.get())) connection_.reset();
  if (!connection_) connection_ = xcb_open(display_);
  if (xcb_connection_t* c = connection_.get()) {
    auto info = owned(
        xcb().xcb_screensaver_query_info_reply(c, xcb().xcb_screensaver_query_info(c, first_screen(c)->root), nullptr));
    if (info) return static_cast<double>(info->ms_since_user_input) / 1000.0;
  }
  return terminal_idle_seconds();
}

std::optional<double> terminal_idle_seconds() {
  std::optional<timespec> newest;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/pts", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // Other accounts' terminals are skipped, since their reads say nothing of this user's input.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (!newest || st.st_atim.tv_sec > newest->tv_sec ||
        (st.st_atim.tv_sec == newest->tv_sec && st.st_atim.tv_nsec > newest->tv_nsec))
      newest = st.st_atim;
  }
  if (!newest) return std::nullopt;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  // The parts are subtracted separately: now 100.2 and newest 98.9 give 2 - 0.7 = 1.3 seconds.
  double age = static_cast<double>(now.tv_sec - newest->tv_sec) +
               static_cast<double>(now.tv_nsec - newest->tv_nsec) / 1e9;
  // A clock set back would make the age negative.
  return age < 0 ? 0.0 : age;
}

}  // namespace dovrik::platform::host
