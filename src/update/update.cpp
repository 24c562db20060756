/*
 * Runs the cycle from check to install. A background task and the page's command both go through
 * check_update, which stores a downloaded package in the shared Pending state and announces it.
 * From there update_restart or install_at_quit takes it out and hands it to the installer.
 * Checking's permit keeps checks apart, while Pending's lock is held just long enough to read or
 * change the stored update.
 */
#include "update/update.h"

#include "base/log.h"
#include "base/refusal.h"
#include "base/try.h"
#include "shell/plugins.h"

namespace dovrik::update {
namespace {

std::optional<PendingUpdate> take_pending(const shell::App& app) {
  auto pending = app.state<Pending>();
  if (!pending) return std::nullopt;
  std::lock_guard lock(pending->lock);
  // Taking and clearing happen under one lock, so two callers cannot both start the installer for
  // the same update.
  return std::exchange(pending->update, std::nullopt);
}

std::expected<void, base::Refusal> install(const shell::App& app, PendingUpdate update) {
  auto* installer = app.update_installer();
  if (installer == nullptr) return std::unexpected(base::Refusal("updates cannot be installed on this computer"));
  return installer->start(update.package, {std::string(kPassiveArgument)});
}

base::Json updater_settings(const shell::App& app) {
  // Registered settings win over the "updater" entry in the app's context. With neither, the empty
  // value makes Updater::make refuse.
  if (auto plugin = app.state<shell::UpdaterSettings>()) return plugin->settings;
  const base::Json* settings = base::member(app.context().plugins, "updater");
  return settings ? *settings : base::Json();
}

}  // namespace

void start_update_task(const shell::App& app) {
  app.runtime().spawn([app](std::stop_token stop) { run_update_task(app, std::move(stop)); });
}

void run_update_task(const shell::App& app, std::stop_token stop) {
  if (!app.clock().sleep_for(kFirstCheck, stop)) return;
  while (true) {
    // A failed check is logged and the loop goes on, so being offline for an hour costs one
    // attempt.
    if (auto checked = check_update(app); !checked)
      base::log_line("update", "check failed: " + checked.error().sentence);
    if (!app.clock().sleep_for(kCheckEvery, stop)) return;
  }
}

std::expected<void, base::Refusal> check_update(const shell::App& app) {
  auto checking = app.state<Checking>();
  auto pending = app.state<Pending>();
  if (!checking || !pending) return std::unexpected(base::Refusal("the updater is not set up"));
  // A second caller blocks here until the first check is over, then finds its update in the test
  // below and returns without a second download.
  checking->permit.acquire();
  struct Release {
    std::binary_semaphore& permit;
    // Runs on each way out, including the early returns inside DOVRIK_TRY; a permit left taken
    // would block later checks for good.
    ~Release() { permit.release(); }
  } release{checking->permit};
  {
    std::lock_guard lock(pending->lock);
    if (pending->update) return {};
  }
  auto feed = app.state<Feed>();
  DOVRIK_TRY(updater,
             Updater::make(updater_settings(app), app.context().version, feed ? feed->options : UpdaterOptions{}));
  DOVRIK_TRY(found, updater->check());
  if (!*found) return {};
  DOVRIK_TRY(package, updater->download(**found));
  // Copied now because the record is moved into the pending state before the event needs the
  // version.
  std::string version = (*found)->version;
  {
    std::lock_guard lock(pending->lock);
    pending->update = PendingUpdate{std::move(**found), std::move(*package)};
  }
  // Sent after the store and outside the lock, so a listener that asks for the pending version
  // finds it.
  app.emit("update-ready", base::Json(version));
  return {};
}

std::optional<std::string> pending_version(const shell::App& app) {
  auto pending = app.state<Pending>();
  if (!pending) return std::nullopt;
  std::lock_guard lock(pending->lock);
  if (!pending->update) return std::nullopt;
  return pending->update->version();
}

std::expected<base::Json, base::Refusal> update_check(const shell::App& app) {
  DOVRIK_TRY_DO(check_update(app));
  auto version = pending_version(app);
  return version ? base::Json(*version) : base::Json(nullptr);
}

std::expected<void, base::Refusal> update_restart(const shell::App& app) {
  auto update = take_pending(app);
  if (!update) return std::unexpected(base::Refusal("no update is waiting"));
  // Exit comes after a successful start; on a failure the program keeps running and the caller
  // gets the reason.
  if (auto started = install(app, std::move(*update)); !started) return started;
  // The installer puts the new program in place and starts it; this one makes way.
  app.exit(0);
  return {};
}

void install_at_quit(const shell::App& app) {
  auto update = take_pending(app);
  if (!update) return;
  if (auto started = install(app, std::move(*update)); !started)
    base::log_line("update", "install at quit failed: " + started.error().sentence);
}

}  // namespace dovrik::update
