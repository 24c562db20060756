/*
 * Loads the settings at the start, hands out copies of them, and carries each change through
 * memory, file and signal. open_computer reads the file or sets it aside, builds the Computer,
 * runs the opening steps and then fills in a missing machine id. Changes pass through
 * change_settings, which edits and serializes under one lock and leaves the writing to
 * write_newest under another. The two locks are not held together, so a slow disk does not hold up
 * those who read the settings.
 */
#include "computer/computer.h"

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "computer/computer_files.h"
#include "computer/files/plain_file.h"
#include "computer/files/replace_file.h"
#include "computer/files/sibling_records.h"
#include "computer/path_text.h"

namespace dovrik::computer {

// The clock is kept by reference and must outlive the Computer. Nothing is read or written here;
// the caller brings the settings ready.
Computer::Computer(std::filesystem::path settings_file, Config config, platform::Platform platform, base::Clock& clock)
    : settings_file_(std::move(settings_file)),
      platform_(std::move(platform)),
      clock_(clock),
      settings_(std::move(config)),
      settings_changed_(clock) {}

// The copy can be out of date as soon as it is returned, and editing it changes nothing here;
// edits go through change_settings.
Config Computer::config_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

bool Computer::is_switched_on() const {
  std::lock_guard lock(settings_mutex_);
  return settings_.enabled;
}

std::optional<std::string> Computer::change_settings(const std::function<void(Config&)>& change) {
  std::expected<std::string, ConfigFault> text;
  std::uint64_t generation = 0;
  {
    // `change` runs with this lock held, and the mutex is not recursive: a callback that calls
    // config_snapshot or is_switched_on on the same Computer would lock it twice.
    std::lock_guard lock(settings_mutex_);
    change(settings_);
    text = serialize_config(settings_, *platform_.protection);
    // Numbered under the same lock as the edit, so a higher number always belongs to a text that
    // holds the earlier changes too.
    generation = ++generation_;
  }
  std::optional<std::string> failure;
  // When serializing fails the file is left alone, but the change stays in memory.
  if (text) failure = write_newest(generation, *text);
  else
    failure = text.error().message;
  if (failure) base::log_line("dovrik", "The settings were not saved: " + *failure + ". The change holds until dovrik quits.");
  // Raised after a failed save as well, because the settings in memory have changed, and with both
  // locks released, so that a listener can read them.
  settings_changed_.raise();
  return failure;
}

std::optional<std::string> Computer::write_newest(std::uint64_t generation, const std::string& text) {
  // Changes 4 and 5 may arrive here in either order. If 5 is written first, 4 stops at the
  // comparison and counts as saved, since text 5 was made after change 4 and holds both.
  std::lock_guard lock(write_mutex_);
  // A newer text already reached the file; an older one must not replace it.
  if (generation < written_generation_) return std::nullopt;
  std::error_code ec;
  // The error is not looked at; whether the save worked is judged by replace_file alone.
  std::filesystem::create_directories(settings_file_.parent_path(), ec);
  if (std::error_code error = files::replace_file(*platform_.writes, settings_file_, text)) return error.message();
  // Moved on only after a successful write, so a failed newer text does not keep an older one that
  // is still waiting from being written.
  written_generation_ = generation;
  return std::nullopt;
}

// The qualified name is needed: inside the class a plain home_folder would find this member and
// not the free function.
std::filesystem::path Computer::home_folder() const { return computer::home_folder(*platform_.folders); }

std::string Computer::display_path(std::string_view path) const {
  return computer::display_path(path, home_folder().string());
}

std::filesystem::path home_folder(const platform::KnownFolders& folders) {
  return folders.profile().value_or(std::filesystem::path("/"));
}

std::string computer_name(const platform::ComputerName* names) {
  std::string name = names != nullptr ? names->computer_name() : std::string();
  // A name that is not UTF-8 is dropped whole, since it goes into JSON, whose text has to be
  // UTF-8.
  return base::is_valid_utf8(name) ? name : std::string();
}

std::filesystem::path data_folder(const platform::KnownFolders& folders) {
  if (auto roaming = folders.roaming_app_data()) return *roaming / "com.dovrik.desktop";
  return home_folder(folders) / ".dovrik";
}

namespace {

// A settings file that is there but does not serve is kept beside, so the member's grants and pairing
// are not lost with it when the defaults are written.
void keep_beside(const std::filesystem::path& file) {
  std::filesystem::path bad = file;
  // Adds to the file name itself, giving computer.json.bad; replace_extension would give
  // computer.bad.
  bad += ".bad";
  std::error_code ec;
  std::filesystem::rename(file, bad, ec);
}

}  // namespace

std::shared_ptr<Computer> open_computer(const platform::Platform& platform, base::Clock& clock,
                                        const std::vector<OpeningStep>& steps) {
  std::filesystem::path file = data_folder(*platform.folders) / "computer.json";
  Config config;
  std::error_code ec;
  // symlink_status does not follow a link, so one whose target is gone counts as present and goes
  // on to the read instead of passing for a first start.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    // A pipe or a device there would hold the start for good: it is not read, and is kept aside as a damaged
    // file is.
    auto bytes = files::read_plain_file(*platform.writes, file);
    if (!bytes) {
      keep_beside(file);
      base::log_line("dovrik", "computer.json could not be read (" + bytes.error().message() +
                                   "); it is kept as computer.json.bad and the default settings are used.");
    } else if (auto read = read_config(*bytes, *platform.protection)) {
      config = std::move(*read);
    } else {
      // The reader's message may quote the file, token included, so it is not logged.
      keep_beside(file);
      base::log_line("dovrik", "computer.json does not read; it is kept as computer.json.bad and the default "
                               "settings are used.");
    }
  }
  auto computer = std::make_shared<Computer>(file, std::move(config), platform, clock);
  // This and the steps run before the computer is handed out, while no caller can have begun a
  // file through it.
  files::sibling_records(*computer).clear_left_over();
  for (const OpeningStep& step : steps) step(*computer);
  Config now = computer->config_snapshot();
  // Settings with neither gap are not written again at the start.
  if (now.machine.empty() || now.schema == 0) {
    computer->change_settings([](Config& c) {
      c.schema = 1;
      // An id already there is kept, so a file that only lacks a schema does not turn this into
      // another machine.
      if (c.machine.empty()) c.machine = base::new_uuid_v4();
    });
  }
  return computer;
}

}  // namespace dovrik::computer
