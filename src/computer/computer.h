#pragma once
// This computer's one shared state: the settings, the ledger of files read, and the acts at work.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <system_error>

#include "base/clock.h"
#include "computer/config.h"
#include "platform/platform.h"

namespace dovrik::computer {

// File path → lower-case hex SHA-256 of the content last read or written through the program.
using ReadLedger = std::unordered_map<std::string, std::string>;

class Computer {
 public:
  Computer(std::filesystem::path settings_file, Config config, platform::Platform platform, base::Clock& clock);
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  const std::filesystem::path& settings_file() const { return settings_file_; }
  const platform::Platform& platform() const { return platform_; }
  base::Clock& clock() const { return clock_; }

  Config config_snapshot() const;
  bool is_switched_on() const;
  // The one save rule: change under the lock, serialize, write the file whole, raise the signal. Nothing when
  // the settings reached the file; otherwise the system's error text, logged: the change holds for this run
  // only.
  std::optional<std::string> change_settings(const std::function<void(Config&)>& change);
  base::ChangeSignal& settings_changed() { return settings_changed_; }

  // Runs `f` on the ledger under its own lock.
  template <class F>
  auto with_ledger(F&& f) {
    std::lock_guard lock(ledger_mutex_);
    return f(read_ledger_);
  }

  std::atomic<std::size_t> running_acts{0};
  // The program's own questions to the member (and the folder chooser) open now; the app guard reads it so
  // that the agent cannot answer them.
  std::atomic<std::size_t> open_questions{0};


  // The user's profile folder, "/" when the system cannot give it.
  std::filesystem::path home_folder() const;
  std::string display_path(std::string_view path) const;

 private:
  std::optional<std::string> write_newest(std::uint64_t generation, const std::string& text);

  std::filesystem::path settings_file_;
  platform::Platform platform_;
  base::Clock& clock_;

  mutable std::mutex settings_mutex_;
  Config settings_;
  std::uint64_t generation_ = 0;  // guarded by settings_mutex_

  std::mutex write_mutex_;
  std::uint64_t written_generation_ = 0;  // guarded by write_mutex_

  base::ChangeSignal settings_changed_;

  std::mutex ledger_mutex_;
  ReadLedger read_ledger_;
};

std::filesystem::path home_folder(const platform::KnownFolders& folders);
// The name this computer goes by, the same wherever it is shown or sent; empty when the system gives none or
// it is not UTF-8.
std::string computer_name(const platform::ComputerName* names);
// The roaming application-data folder joined with the program's identifier; else ~/.dovrik; else /.dovrik.
std::filesystem::path data_folder(const platform::KnownFolders& folders);

// Reads computer.json from the data folder and makes the Computer, writing the file at first use.
// A file that is there but does not read is kept beside as computer.json.bad before the defaults are written.
// `steps` tidy the families' records on the opened computer before anything else reaches it.
using OpeningStep = std::function<void(const Computer& computer)>;
std::shared_ptr<Computer> open_computer(const platform::Platform& platform, base::Clock& clock,
                                        const std::vector<OpeningStep>& steps = {});

}  // namespace dovrik::computer
