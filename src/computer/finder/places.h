#pragma once
// The workspace folders of this computer: one place per workspace shown, kept in the place table.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/computer.h"
#include "computer/finder/place_file.h"

namespace dovrik::computer::finder {

// One workspace shown as a folder.
struct Place {
  std::string id;
  std::string name;
  std::filesystem::path folder;
  std::optional<std::filesystem::path> place_file;

  std::mutex state_mutex;
  PlaceFile file;  // guarded by state_mutex

  std::atomic<std::uint64_t> left_out{0};

  // Set when the place should look at the server now; true when made, so the first look is at once.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool wake = true;  // guarded by wake_mutex
  void wake_up();
};

// The state shared by every place: the data folder, the Computer and the place table.
class Places {
 public:
  Places(std::filesystem::path data_folder, std::shared_ptr<Computer> computer);

  const std::filesystem::path& data_folder() const { return data_folder_; }
  Computer& computer() const { return *computer_; }
  // The home folder's "dovrik".
  std::filesystem::path base_folder() const;

  // Brings the places in line with `wanted` (workspace objects as the server lists them) and gives the
  // locations afterwards, sorted by name.
  std::vector<base::Json> sync_places(const base::Json& wanted);
  std::vector<base::Json> locations() const;
  std::shared_ptr<Place> find(std::string_view id) const;

 private:
  std::vector<base::Json> locations_locked() const;

  std::filesystem::path data_folder_;
  std::shared_ptr<Computer> computer_;
  mutable std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<Place>, std::less<>> table_;  // guarded by table_mutex_
};

// With a list, the places are brought in line with it; without one, the running places' locations.
// An empty list while the places are not set up.
std::vector<base::Json> place_locations(Places* places, const std::optional<base::Json>& wanted);

// The folder of the first location with that id, when it is enabled and names a folder.
std::optional<std::filesystem::path> find_place(const std::vector<base::Json>& locations, std::string_view id);

}  // namespace dovrik::computer::finder
