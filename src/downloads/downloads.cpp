/*
 * Records finished downloads and lets a page have one shown in its folder. on_download_done passes
 * a finished event to download_finished, which stores the path in the shared Saved state under a
 * new id and emits that id. download_reveal later looks the id up, so a page can reveal only files
 * recorded in this state.
 */
#include "downloads/downloads.h"

#include <optional>

#include "base/refusal.h"
#include "base/text.h"

namespace dovrik::downloads {
namespace {

bool there(const shell::App& app, const std::filesystem::path& file) {
  const auto& files = app.platform().files;
  return files && files->info(file, true).has_value();
}

}  // namespace

bool on_download_done(const shell::Window& window, const shell::DownloadEvent& event) {
  if (event.kind != shell::DownloadEvent::Kind::finished) return true;
  if (auto core = window.app_core()) download_finished(shell::App(core), event);
  return true;
}

void download_finished(const shell::App& app, const shell::DownloadEvent& event) {
  base::Json payload = base::Json::object();
  payload["url"] = event.url;
  // These values stay when the download failed, its file is missing or no Saved state exists; the
  // event is emitted in those cases too.
  payload["ok"] = false;
  payload["id"] = nullptr;
  payload["name"] = nullptr;
  auto saved = app.state<Saved>();
  std::filesystem::path file = event.path;
  if (saved && event.success && !file.empty() && there(app, file)) {
    // fetch_add returns the old count, so the first id is "s1", and concurrent downloads cannot
    // draw the same number.
    std::string id = "s" + std::to_string(saved->counter.fetch_add(1) + 1);
    {
      std::lock_guard lock(saved->lock);
      saved->files.emplace(id, file);
    }
    payload["ok"] = true;
    payload["id"] = id;
    if (!file.filename().empty()) payload["name"] = base::utf8_lossy(file.filename().native());
  }
  app.emit("download-done", payload);
}

std::expected<void, base::Refusal> download_reveal(const shell::App& app, Saved& saved, const std::string& id) {
  std::optional<std::filesystem::path> file;
  {
    // The path is copied out so that the lock is not held during the disk check and the file
    // browser call.
    std::lock_guard lock(saved.lock);
    if (auto it = saved.files.find(id); it != saved.files.end()) file = it->second;
  }
  if (!file) return std::unexpected(base::Refusal("This app did not save that file."));
  if (!there(app, *file)) return std::unexpected(base::Refusal("The file is no longer in that folder."));
  const auto& browser = app.platform().file_browser;
  if (!browser) return std::unexpected(base::Refusal("No file browser could be reached on this computer."));
  return browser->show_item(*file);
}

}  // namespace dovrik::downloads
