#pragma once
// The program's windows on a display: GTK windows with a WebKitGTK web view each, from the module loaded at the
// first window. A page's commands reach the command channel from the frame that sent them; the window's events
// reach the page by running script in it. Where the module or the display cannot be had, the windows are the
// shell's state alone, as without a display.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drag_out.h"

#include "base/refusal.h"
#include "shell/app.h"
#include "shell/host/web_views.h"
#include "shell/host/window_host.h"

namespace dovrik::shell::host {

class WebViewWindows final : public WindowHost {
 public:
  explicit WebViewWindows(std::string display) : display_(std::move(display)) {}
  ~WebViewWindows() override;

  void attach(std::weak_ptr<AppCore> app) override { app_ = std::move(app); }
  std::expected<void, base::Refusal> open(const WindowSpec& plan) override;
  void show_look(std::string_view label, const WindowLook& look) override;
  bool drawn(std::string_view label) override;
  std::expected<PhysicalSize, base::Refusal> inner_size(std::string_view label) override;
  std::expected<PhysicalPosition, base::Refusal> outer_position(std::string_view label) override;
  std::expected<std::optional<Monitor>, base::Refusal> current_monitor(std::string_view label) override;
  std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) override;
  std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() override;
  std::expected<void, base::Refusal> set_inner_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, base::Refusal> set_outer_position(std::string_view label, PhysicalPosition place) override;
  std::expected<void, base::Refusal> set_always_on_top(std::string_view label, bool above) override;
  // A drag of the files out of the window `label` (see platform::DragOut); nothing where no window is drawn.
  std::optional<std::string> drag_files_out(const std::string& label, const std::vector<std::filesystem::path>& paths);

 private:
  // The web views, started at the first window; none when they cannot be had (then `fallback_` serves).
  WebViews* views();
  WebViewCalls calls();

  std::string display_;
  std::weak_ptr<AppCore> app_;
  std::once_flag started_;
  std::unique_ptr<WebViews> views_;
  StateOnlyWindows fallback_;
};

// Files dragged out of the main window, as a drawn window offers them.
class WindowDragOut final : public platform::DragOut {
 public:
  explicit WindowDragOut(std::shared_ptr<WebViewWindows> windows) : windows_(std::move(windows)) {}
  std::optional<std::string> drag_files_out(const std::vector<std::filesystem::path>& paths) override {
    return windows_->drag_files_out("main", paths);
  }

 private:
  std::shared_ptr<WebViewWindows> windows_;
};

}  // namespace dovrik::shell::host
