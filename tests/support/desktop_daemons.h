#pragma once
// Daemons of a desktop session that tests of the tray and the notifications talk to, each on a private session
// bus and display and ended by its process id: Debian's dunst as the notification service, recording what it
// shows, and Debian's status-notifier-watcher as the tray's watcher.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/reporting_daemon.h"

namespace dovrik::testing {

// The arguments that start `args` with `environment` ("NAME=value" texts) added to this program's, as a daemon
// that says "starting" on its first line and then becomes the program itself (same process id).
std::vector<std::string> started_as(const std::vector<std::string>& environment, const std::vector<std::string>& args);

// Waits (in real time, at most `limit`) until `name` has an owner on the bus at `address`.
bool await_bus_name(const std::string& address, const std::string& name,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));
// Waits (in real time, at most `limit`) until the object at `path` of `name` answers for `interface`.
bool await_bus_object(const std::string& address, const std::string& name, const std::string& path,
                      const std::string& interface, std::chrono::milliseconds limit = std::chrono::seconds(5));

class NotificationDaemon {
 public:
  // Lays its settings and its recorder in `folder`. With `markup`, it reads the bodies as markup and says so
  // (the capability "body-markup"); without, it takes them as plain text.
  NotificationDaemon(const std::string& display, const std::string& bus_address, const std::filesystem::path& folder,
                     bool markup = true);

  // It holds org.freedesktop.Notifications.
  bool serving() const { return serving_; }
  // The title and the body of every notification it showed, as it received them; waits (in real time, at most
  // `limit`) until there are at least `count`.
  std::vector<std::pair<std::string, std::string>> shown(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The member picks the default action of the top notification, through the daemon's own command.
  bool invoke_default() const;

 private:
  std::string bus_address_;
  std::filesystem::path record_;
  std::optional<ReportingDaemon> daemon_;
  bool serving_ = false;
};

class TrayWatcher {
 public:
  explicit TrayWatcher(const std::string& bus_address);
  // It holds org.kde.StatusNotifierWatcher.
  bool serving() const { return serving_; }

 private:
  std::optional<ReportingDaemon> daemon_;
  bool serving_ = false;
};

}  // namespace dovrik::testing
