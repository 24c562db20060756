#include "support/tracker_session.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/desktop_daemons.h"

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMinerProgram = "/usr/libexec/tracker-miner-fs-3";

}  // namespace

TrackerSession::TrackerSession() {
  std::string pattern = "/var/tmp/dovrik-index-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder under /var/tmp");
  root_ = fs::canonical(pattern);
  home_ = root_ / "home";
  for (const char* folder : {"home", "config/glib-2.0/settings", "data", "cache", "run"})
    fs::create_directories(root_ / folder);
  fs::permissions(root_ / "run", fs::perms::owner_all);
  // Only the home is indexed, at once, and a nearly full disk of a test machine does not pause it.
  std::ofstream(root_ / "config/glib-2.0/settings/keyfile")
      << "[org/freedesktop/tracker/miner/files]\n"
      << "index-recursive-directories=['" << home_.string() << "']\n"
      << "index-single-directories=@as []\n"
      << "index-applications=false\n"
      << "index-removable-devices=false\n"
      << "index-optical-discs=false\n"
      << "low-disk-space-limit=-1\n"
      << "initial-sleep=0\n";
}

TrackerSession::~TrackerSession() {
  // Its index is thrown away with the home, so the miner need not shut down in order, which takes seconds.
  if (miner_ && miner_->pid() > 0) ::kill(miner_->pid(), SIGKILL);
  miner_.reset();
  // The extractor the bus started ends with the bus.
  bus_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TrackerSession::write(const std::string& relative, std::string_view content) const {
  fs::path p = home_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TrackerSession::start() {
  if (::access(kMinerProgram, X_OK) != 0) return "no Tracker file miner (tracker-miner-fs) on this machine";
  std::vector<std::string> environment = {"env",
                                          "HOME=" + home_.string(),
                                          "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                          "XDG_DATA_HOME=" + (root_ / "data").string(),
                                          "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                                          "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                          "GSETTINGS_BACKEND=keyfile"};
  std::vector<std::string> bus = environment;
  bus.insert(bus.end(), {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  bus_.emplace(bus);
  bus_address_ = bus_->first_line();
  if (bus_address_.empty()) return "no dbus-daemon on this machine";
  // Says a line first, as the daemons here do, and then is the miner itself, under the same process id.
  std::vector<std::string> miner = environment;
  miner.insert(miner.end(), {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "sh", "-c",
                             "echo; exec \"$0\" \"$@\" >/dev/null", kMinerProgram, "--initial-sleep=0"});
  miner_.emplace(miner);
  if (!await_bus_name(bus_address_, "org.freedesktop.Tracker3.Miner.Files", std::chrono::seconds(30)))
    return "the Tracker file miner did not start";
  return {};
}

bool TrackerSession::await(const std::function<bool()>& indexed, std::chrono::milliseconds limit) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (indexed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return indexed();
}

void TrackerSession::hold_miner(bool held) const {
  if (miner_ && miner_->pid() > 0) ::kill(miner_->pid(), held ? SIGSTOP : SIGCONT);
}

}  // namespace dovrik::testing
