#pragma once
// Self-update: the update task, one check at a time, the update that waits in memory, and its install on the
// member's request or at quit.
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>

#include "base/json.h"
#include "base/refusal.h"
#include "shell/app.h"
#include "update/updater.h"

namespace dovrik::update {

inline constexpr auto kFirstCheck = std::chrono::seconds(20);
inline constexpr auto kCheckEvery = std::chrono::seconds(3600);
// The argument that has the installer show its progress and ask nothing.
inline constexpr std::string_view kPassiveArgument = "--passive";

// A release downloaded whole and signature-tested.
struct PendingUpdate {
  UpdateRecord record;
  std::string package;
  const std::string& version() const { return record.version; }
};

// The downloaded update that waits to be installed; none at start.
struct Pending {
  std::mutex lock;
  std::optional<PendingUpdate> update;
};

// One check at a time.
struct Checking {
  std::binary_semaphore permit{1};
};

// How the checks reach the site; registered only where the defaults do not serve.
struct Feed {
  UpdaterOptions options;
};

void start_update_task(const shell::App& app);
// 20 s after the start, then an hour after each check ends.
void run_update_task(const shell::App& app, std::stop_token stop);
// Nothing found, an update already waiting, or a new one stored and announced; else the updater's error.
std::expected<void, base::Refusal> check_update(const shell::App& app);
std::optional<std::string> pending_version(const shell::App& app);
// The pending version after a check, or null; the check's error text.
std::expected<base::Json, base::Refusal> update_check(const shell::App& app);
// Starts the waiting update's installer and ends the program; "no update is waiting", or the install's error.
std::expected<void, base::Refusal> update_restart(const shell::App& app);
// Installs a downloaded update at quit, when one waits.
void install_at_quit(const shell::App& app);

}  // namespace dovrik::update
