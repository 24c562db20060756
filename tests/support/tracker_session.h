#pragma once
// The desktop's search index of a test's own: Tracker 3's file miner over a home folder of the test, on a private
// session bus whose daemon, and the text extractor it starts, see that home, its own XDG folders and its settings
// in a key file. The home lies under /var/tmp, since the miner passes over anything in the temporary folder;
// the miner and the bus are ended by their process ids and the home is removed at the end.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/reporting_daemon.h"

namespace dovrik::testing {

class TrackerSession {
 public:
  TrackerSession();
  ~TrackerSession();
  TrackerSession(const TrackerSession&) = delete;
  TrackerSession& operator=(const TrackerSession&) = delete;

  // Where the files to index go: the miner indexes this folder and everything below it.
  const std::filesystem::path& home() const { return home_; }
  // Writes a file below the home, making its folders.
  std::filesystem::path write(const std::string& relative, std::string_view content) const;

  // Starts the bus and the miner; empty when both run, else what is missing.
  std::string start();
  const std::string& bus_address() const { return bus_address_; }

  // Polls, in real time and at most `limit` (a loaded machine's miner is slow), until `indexed` holds.
  static bool await(const std::function<bool()>& indexed, std::chrono::milliseconds limit = std::chrono::seconds(100));

  // Stops the miner where it is, holding its name on the bus and answering nothing, or lets it go on.
  void hold_miner(bool held) const;

 private:
  std::filesystem::path root_, home_;
  std::optional<ReportingDaemon> bus_, miner_;
  std::string bus_address_;
};

}  // namespace dovrik::testing
