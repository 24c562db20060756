/*
 * Starts desktop daemons on a bus the caller names and works out when they can be used. The shell
 * line that launches them reports before the program itself runs, so its first line proves only
 * the launch; await_on_bus() then polls the bus until the service answers. The notification daemon
 * runs a small script for each notification, which appends to a file that shown() reads back.
 * Without a bus address, or a display where one is needed, nothing starts and serving() stays
 * false.
 */
#include "support/desktop_daemons.h"

#include <fstream>
#include <thread>

#include <gio/gio.h>

#include "platform/host/programs.h"

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;

// Asks the bus itself, not the service. A failed call, or one with no answer within 2000 ms,
// counts as no owner.
bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

// Asks `ready` on a connection of its own to the bus at `address` until it agrees, at most `limit` in real time.
template <class Ready>
bool await_on_bus(const std::string& address, std::chrono::milliseconds limit, Ready ready) {
  // With the message bus flag GIO sends the opening Hello, without which a bus accepts no other
  // call.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // A bus that cannot be reached gives false at once; only the question is repeated, not the
  // connection.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  auto until = std::chrono::steady_clock::now() + limit;
  bool agreed = false;
  // The question comes before the clock, so it is put at least once. A call begun just before the
  // deadline can overrun it by its own time-out.
  while (!(agreed = ready(bus)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_object_unref(bus);
  return agreed;
}

}  // namespace

std::vector<std::string> started_as(const std::vector<std::string>& environment, const std::vector<std::string>& args) {
  // The last "sh" becomes $0, so "$@" begins with the environment. For {"A=1"} and {"dunst"} the
  // shell runs env A=1 dunst. exec keeps the process id through sh and env, and the redirection
  // leaves "starting" as the only line on standard output.
  std::vector<std::string> out = {"sh", "-c", "echo starting; exec env \"$@\" >/dev/null", "sh"};
  out.insert(out.end(), environment.begin(), environment.end());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

bool await_bus_name(const std::string& address, const std::string& name, std::chrono::milliseconds limit) {
  return await_on_bus(address, limit, [&](GDBusConnection* bus) { return name_has_owner(bus, name); });
}

bool await_bus_object(const std::string& address, const std::string& name, const std::string& path,
                      const std::string& interface, std::chrono::milliseconds limit) {
  return await_on_bus(address, limit, [&](GDBusConnection* bus) {
    // Any reply will do, whatever properties it holds: it shows that the object is there and knows
    // the interface. An error comes back as null and is asked again.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", interface.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  });
}

NotificationDaemon::NotificationDaemon(const std::string& display, const std::string& bus_address,
                                       const fs::path& folder, bool markup)
    : bus_address_(bus_address), record_(folder / "shown.txt") {
  if (display.empty() || bus_address.empty()) return;
  fs::create_directories(folder);
  // Each notification as it is shown: its title and its body on lines of their own.
  fs::path recorder = folder / "record";
  // Dunst passes the application name first, so the title and the body are $2 and $3. The script
  // appends, which keeps earlier notifications, and shown() takes the lines in pairs, so a title
  // and a body must each fit on one line.
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$2\" \"$3\" >> '" << record_.string() << "'\n";
  // Dunst runs the recorder as a program, so it needs the execute bit.
  fs::permissions(recorder, fs::perms::owner_all);
  fs::path settings = folder / "dunstrc";
  // The rule's summary "*" matches every title, so the script runs for each notification.
  std::ofstream(settings) << "[global]\n    markup = " << (markup ? "full" : "no")
                          << "\n[record]\n    summary = \"*\"\n    script = " << recorder.string() << "\n";
  daemon_.emplace(started_as({"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus_address},
                             {"dunst", "-conf", settings.string()}));
  // An empty first line ends the check at once, without the wait on the bus.
  serving_ = !daemon_->first_line().empty() && await_bus_name(bus_address, "org.freedesktop.Notifications");
}

std::vector<std::pair<std::string, std::string>> NotificationDaemon::shown(std::size_t count,
                                                                           std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    // The file is read from its start each round, so the pairs of the round before must go or they
    // would be there twice. A title whose body is not written yet is left out until a later round.
    out.clear();
    std::ifstream in(record_);
    std::string title, body;
    while (std::getline(in, title) && std::getline(in, body)) out.emplace_back(title, body);
    // At the deadline the caller gets what there is, which may be fewer than count.
    if (out.size() >= count || std::chrono::steady_clock::now() >= until) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool NotificationDaemon::invoke_default() const {
  // dunstctl finds the daemon through the session bus, so env hands it the private address and
  // this process's own environment stays as it is. A command that does not start gives false, as
  // does a non-zero exit.
  auto child = platform::host::spawn_child(
      {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "dunstctl", "action", "0"}, false);
  return child && child->wait() == 0;
}

TrayWatcher::TrayWatcher(const std::string& bus_address) {
  if (bus_address.empty()) return;
  daemon_.emplace(started_as({"DBUS_SESSION_BUS_ADDRESS=" + bus_address}, {"status-notifier-watcher"}));
  // It takes its name a moment before its object answers; a loaded machine widens that moment.
  serving_ = !daemon_->first_line().empty() && await_bus_name(bus_address, "org.kde.StatusNotifierWatcher") &&
             await_bus_object(bus_address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.kde.StatusNotifierWatcher");
}

}  // namespace dovrik::testing
