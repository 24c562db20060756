#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/app_windows.h"
#include "platform/installed_apps.h"
#include "platform/programs.h"
#include "platform/running_apps.h"

namespace dovrik::platform::host {

// The windows listed by the window manager on the X display `display` (EWMH); a window's handle is its id.
class XcbAppWindows final : public AppWindows {
 public:
  explicit XcbAppWindows(std::string display) : display_(std::move(display)) {}
  std::vector<TopWindow> top_windows() const override;
  std::uint64_t foreground_window() const override;
  bool bring_forward(std::uint32_t pid) override;
  bool close_windows(std::uint32_t pid) override;
  bool windows_gone(std::uint32_t pid) const override;

 private:
  std::string display_;
};

// One app per program that shows a window, named by its desktop entry, else by its program file.
class WindowRunningApps final : public RunningApps {
 public:
  using IsShell = std::function<bool(std::string_view program_name)>;
  WindowRunningApps(std::shared_ptr<const AppWindows> windows, std::shared_ptr<const Programs> programs,
                    std::shared_ptr<const InstalledApps> installed, IsShell is_shell)
      : windows_(std::move(windows)), programs_(std::move(programs)), installed_(std::move(installed)),
        is_shell_(std::move(is_shell)) {}
  std::vector<RunningApp> list() const override;

 private:
  std::shared_ptr<const AppWindows> windows_;
  std::shared_ptr<const Programs> programs_;
  std::shared_ptr<const InstalledApps> installed_;
  IsShell is_shell_;
  // Programs once seen above a shell stay developer tools for the whole run.
  mutable std::mutex tools_mutex_;
  mutable std::set<std::string> developer_tool_paths_;
};

}  // namespace dovrik::platform::host
