#pragma once
// Files the main window's pages downloaded: every download goes ahead where the web view puts it, each that
// ends with a file on disk is recorded under a short id (s1, s2, ... in one run) and told to the pages, and a
// page may ask to see a recorded file in its folder.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/refusal.h"
#include "shell/app.h"
#include "shell/window.h"

namespace dovrik::downloads {

struct Saved {
  std::atomic<std::uint64_t> counter{0};
  std::mutex lock;
  std::map<std::string, std::filesystem::path> files;  // id → file
};

// The main window's download handler: allows every download, records and tells each that finished.
bool on_download_done(const shell::Window& window, const shell::DownloadEvent& event);
// Records a finished download when its file is there, and tells every page with `download-done`.
void download_finished(const shell::App& app, const shell::DownloadEvent& event);
// Shows the recorded file selected in its folder.
std::expected<void, base::Refusal> download_reveal(const shell::App& app, Saved& saved, const std::string& id);

}  // namespace dovrik::downloads
