#pragma once
// A window of the shell: its state and its page address. The window host puts it on the desktop; its page is
// whatever listens to the window's events (see App::add_page).
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "shell/window_host.h"

namespace dovrik::shell {

class App;
struct AppCore;
class Window;

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A download of the window's web view, as the download handler sees it.
struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  std::string url;
  std::string path;  // where the file goes (requested) or went (finished)
  bool success = false;
};

enum class WindowEvent { close_requested, focused, unfocused };

struct WindowSpec {
  std::string label;
  std::string url;                        // the page address
  std::vector<std::string> init_scripts;  // run in the main frame before the page's own scripts, in order
  std::string title;
  Size inner_size{800, 600};
  Size min_inner_size{};
  bool visible = true;
  bool decorated = true;  // a frame and a title bar from the window manager
  bool resizable = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  // A page's request to open a new window; answers whether the window may open.
  std::function<bool(const Window&, const std::string& url, const base::Json& features)> on_new_window;
  // Answers whether the download goes ahead.
  std::function<bool(const Window&, const DownloadEvent&)> on_download;
};

class Window {
 public:
  Window(WindowSpec plan, std::weak_ptr<AppCore> app, std::shared_ptr<WindowHost> host);

  const std::string& label() const { return plan_.label; }
  // The application the window belongs to; none once it has shut down.
  std::shared_ptr<AppCore> app_core() const { return app_.lock(); }
  std::string url() const;
  const std::vector<std::string>& init_scripts() const { return plan_.init_scripts; }
  const std::string& title() const { return plan_.title; }
  Size inner_size() const { return plan_.inner_size; }
  Size min_inner_size() const { return plan_.min_inner_size; }

  bool is_visible() const;
  bool is_focused() const;
  bool is_minimized() const;
  // On a screen at all: without a display a window is the shell's state only, and the member sees none of it.
  bool is_drawn() const;

  std::expected<void, base::Refusal> show();
  std::expected<void, base::Refusal> hide();
  std::expected<void, base::Refusal> set_focus();
  std::expected<void, base::Refusal> minimize();
  std::expected<void, base::Refusal> unminimize();
  WindowLook look() const;

  // Where the window is on the desktop, and moving it (the host's answers and errors).
  std::expected<PhysicalSize, base::Refusal> inner_size_now() const;
  std::expected<PhysicalPosition, base::Refusal> outer_position() const;
  std::expected<std::optional<Monitor>, base::Refusal> current_monitor() const;
  std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) const;
  std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() const;
  std::expected<void, base::Refusal> set_inner_size(PhysicalSize size) const;
  std::expected<void, base::Refusal> set_outer_position(PhysicalPosition place) const;
  std::expected<void, base::Refusal> set_always_on_top(bool above) const;

  // Sends an event to the pages of this window only.
  void emit(std::string_view event, const base::Json& payload) const;

  void on_event(std::function<void(Window&, WindowEvent)> handler);
  // The system's side: a close request, a change of focus (which the window's look follows).
  void raise_event(WindowEvent event);

  // What the web view would ask of the program.
  bool request_new_window(const std::string& url, const base::Json& features) const;
  bool request_download(const DownloadEvent& event) const;

 private:
  // Changes what the member sees under the lock, then tells the host.
  void change_look(const std::function<void(WindowLook&)>& change);

  WindowSpec plan_;
  std::weak_ptr<AppCore> app_;
  std::shared_ptr<WindowHost> host_;
  mutable std::mutex mutex_;
  WindowLook look_;
  std::function<void(Window&, WindowEvent)> handler_;
};

// The address of a page the shell serves from the program's own assets.
std::string app_page(std::string_view path);
// Makes the window open the program's start page, which goes on to `target` once its site answers and says that
// the site cannot be reached otherwise.
void open_through_start_page(WindowSpec& plan, std::string_view target);

}  // namespace dovrik::shell
