#pragma once
// Files the program's windows downloaded. Recording them is not reached on this computer yet (no web view).
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "shell/window.h"

namespace dovrik::downloads {

struct Saved {
  std::mutex lock;
  std::uint64_t counter = 0;
  std::map<std::string, std::filesystem::path> files;  // id → file
};

// Every download goes ahead.
bool on_download_done(const shell::Window& window, const shell::DownloadEvent& event);

}  // namespace dovrik::downloads
