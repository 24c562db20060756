#pragma once
// The workspace folders of this computer: one place per workspace shown, kept in the place table, each a
// connected cloud folder served by a sync thread and a watch thread of its own.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/http.h"
#include "base/json.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/finder/place_file.h"
#include "platform/cloud_files.h"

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
  bool wake = true;  // guarded by wake_mutex
  base::Clock* clock = nullptr;  // told of every wake, so that a wait on it ends
  void wake_up();
  bool woken();
  // Takes the wake, leaving none.
  bool take_wake();

  // Asked once, when the place stops; its threads end at their next look.
  std::stop_source stop;
  bool stopping() const { return stop.stop_requested(); }

  std::mutex connection_mutex;
  std::optional<platform::ConnectionKey> connection;  // guarded by connection_mutex

  // Cycles run to their end, for whoever waits on one.
  std::atomic<std::uint64_t> cycles{0};
};

// The state shared by every place: the data folder, the Computer and the place table.
class Places {
 public:
  using PlaceLog = std::function<void(std::string_view name, std::string_view what)>;
  // Run on the sync thread when a workspace's listing comes with a new tag.
  using ListingSignal = std::function<void(std::string_view workspace)>;

  Places(std::filesystem::path data_folder, std::shared_ptr<Computer> computer);
  // Stops every place and waits for its threads.
  ~Places();
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  const std::filesystem::path& data_folder() const { return data_folder_; }
  Computer& computer() const { return *computer_; }
  base::Clock& clock() const { return computer_->clock(); }
  platform::CloudFiles* cloud() const { return computer_->platform().cloud_files.get(); }
  // The home folder's "dovrik".
  std::filesystem::path base_folder() const;

  // Brings the places in line with `wanted` (workspace objects as the server lists them) and gives the
  // locations afterwards, sorted by name.
  std::vector<base::Json> sync_places(const base::Json& wanted);
  std::vector<base::Json> locations() const;
  std::shared_ptr<Place> find(std::string_view id) const;

  // The connections every place's calls to the server share.
  const std::shared_ptr<base::HttpConnections>& connections() const { return connections_; }
  // The threads that carry a push's uploads while its sync thread reads the next files.
  base::ThreadPool& senders() { return senders_; }

  // "[place] <name>: <what>" on the standard error stream unless a test listens instead.
  void log(std::string_view name, std::string_view what) const;
  void set_log(PlaceLog log) { log_ = std::move(log); }
  void signal_listing(std::string_view workspace) const;
  void set_listing_signal(ListingSignal signal) { signal_ = std::move(signal); }

 private:
  std::vector<base::Json> locations_locked() const;
  void stop_place(const std::shared_ptr<Place>& place);
  std::shared_ptr<Place> start_place(const std::string& id, const std::string& name,
                                     const std::filesystem::path& folder);

  std::filesystem::path data_folder_;
  std::shared_ptr<Computer> computer_;
  // Enough for every fetch the folders serve at once, the uploads of a push and a listing; kept alive between
  // calls, so a folder of small files costs no connect per file.
  std::shared_ptr<base::HttpConnections> connections_ = std::make_shared<base::HttpConnections>(16, 24);
  base::ThreadPool senders_{"place-send", 8, std::chrono::seconds(10)};
  PlaceLog log_;
  ListingSignal signal_;
  mutable std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<Place>, std::less<>> table_;  // guarded by table_mutex_
  std::vector<base::OwnThread> threads_;                              // guarded by table_mutex_
};

// Tells the program the data folder names that the workspace's listing changed; what it prints is given back.
// The data folder is no program, so nothing runs.
std::optional<base::Json> run_signal_program(const Places& places, std::string_view workspace);

// With a list, the places are brought in line with it; without one, the running places' locations.
// An empty list while the places are not set up.
std::vector<base::Json> place_locations(Places* places, const std::optional<base::Json>& wanted);

// The folder of the first location with that id, when it is enabled and names a folder.
std::optional<std::filesystem::path> find_place(const std::vector<base::Json>& locations, std::string_view id);

}  // namespace dovrik::computer::finder
