#pragma once
// A share folder beside computer.json in a private home, and the files a member would share.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "computer/share/share_folder.h"
#include "support/temp_home.h"

namespace dovrik::computer::share {

class ShareTest : public ::testing::Test {
 protected:
  ShareTest() {
    std::filesystem::create_directories(folder() / "in");
    std::filesystem::create_directories(folder() / "out");
    share = std::make_shared<ShareFolder>(folder(), clock);
  }

  std::filesystem::path folder() const { return home.data_folder() / "share"; }
  void list_workspaces(const std::string& json) const { home.write(".config/com.dovrik.desktop/share/workspaces.json", json); }

  // The finished hand-off folders of `in`.
  std::vector<std::filesystem::path> hand_offs() const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder() / "in")) found.push_back(e.path());
    return found;
  }
  // Dates a file or folder `seconds` before the clock's wall time.
  void date(const std::filesystem::path& path, std::chrono::seconds seconds) const {
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(clock.wall_now() - seconds));
  }

  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<ShareFolder> share;
};

}  // namespace dovrik::computer::share
