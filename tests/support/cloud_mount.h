#pragma once
// Cloud folders mounted for real in a private home: the one owner of their mount lifetimes in tests. Every
// mount made under the home is undone when the session ends, whether the test passed or not.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/refusal.h"
#include "platform/host/cloud_files.h"

namespace dovrik::testing {

// An outside program started with an argument vector; its output goes to files read when it ends.
class ToolProcess {
 public:
  ToolProcess(const std::filesystem::path& scratch, const std::vector<std::string>& argv);
  ~ToolProcess();  // kills and reaps it if it still runs
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (-1 when it did not exit normally, none when it still runs after `limit`).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::filesystem::path out_file_, err_file_;
};

struct ToolResult {
  int code = -1;
  std::string out, err;
};

// Whether a killed process waits where no signal reaches it, inside a request of a mount that the kernel then
// tells the mount was interrupted, or has ended already (waits in real time, at most 20 s).
bool killed_and_waiting(pid_t pid);

// Detaches every file system still mounted under `root`, a failed test's leftovers included.
void detach_mounts_under(const std::filesystem::path& root);

class CloudMountSession {
 public:
  // The service runs on `clock`; a fake one lets a test run the answer time-out at once.
  explicit CloudMountSession(std::shared_ptr<base::Clock> clock = std::make_shared<base::RealClock>());
  ~CloudMountSession();
  CloudMountSession(const CloudMountSession&) = delete;
  CloudMountSession& operator=(const CloudMountSession&) = delete;

  static bool fuse_here();

  platform::host::HostCloudFiles& files() { return *files_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_folder() const { return home_ / ".config" / "com.dovrik.desktop"; }
  std::filesystem::path folder() const { return home_ / "dovrik" / "Plans"; }
  std::string root_id() const { return "dovrik!S-1-5-21-1!ws-1"; }
  std::filesystem::path backing() { return files_->backing_folder(root_id()).value_or(std::filesystem::path()); }

  // Registers the root at folder() and connects it with `callbacks`.
  std::expected<platform::ConnectionKey, base::Refusal> mount(platform::CloudCallbacks callbacks);
  // Ends the service as the end of the program does and starts a new one over the same data folder.
  void restart();
  // Whether a file system is mounted at `path` now.
  static bool mounted(const std::filesystem::path& path);

  ToolResult run(const std::vector<std::string>& argv);
  std::unique_ptr<ToolProcess> start(const std::vector<std::string>& argv);

 private:
  void undo_mounts();

  std::filesystem::path home_;
  std::shared_ptr<base::Clock> clock_;
  std::unique_ptr<platform::host::HostCloudFiles> files_;
};

}  // namespace dovrik::testing
