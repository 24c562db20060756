#pragma once
// The program's windows drawn by GTK and WebKitGTK, in a module of their own that is loaded only when a display
// is there. GTK runs on a thread of its own; every call here may come from any thread and waits for that thread
// where it answers something. The program's side is called back on the GTK thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "shell/window_host.h"

namespace dovrik::shell::host {

struct WebViewPlan {
  std::string label;
  std::string url;
  std::vector<std::string> init_scripts;  // in the main frame, at document start, in order
  std::string title;
  double width = 800, height = 600;  // logical pixels
  double min_width = 0, min_height = 0;
  bool visible = true;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  std::vector<std::uint8_t> icon_rgba;  // the window's icon, row by row; empty: none
  std::uint32_t icon_width = 0, icon_height = 0;
};

// A command a document of a page sent: that document's committed address and the message as it wrote it. `answer`
// takes the reply's text and may be called once, from any thread.
struct PageCall {
  std::string label;
  std::string document_url;
  std::string message;
  std::function<void(std::string reply)> answer;
};

struct FinishedDownload {
  std::string label;
  std::string url;
  std::string path;  // empty when the web view gave none
  bool success = false;
};

enum class WebViewWindowEvent { close_requested, focused, unfocused };

struct WebViewCalls {
  std::function<void(PageCall call)> page_call;
  // The program's own page at `path` ("/index.html"); none when there is no such page.
  std::function<std::optional<std::string>(std::string_view path)> asset;
  std::function<void(const std::string& label, const std::string& url)> new_window;
  std::function<void(const std::string& label, const std::string& url)> download_started;
  std::function<void(FinishedDownload download)> download_finished;
  std::function<void(const std::string& label, WebViewWindowEvent event)> window_event;
};

class WebViews {
 public:
  virtual ~WebViews() = default;
  virtual std::expected<void, base::Refusal> open(const WebViewPlan& plan) = 0;
  virtual void show_look(const std::string& label, const WindowLook& look) = 0;
  // Runs `script` in the main frame of the window's page; nothing waits for it.
  virtual void run_script(const std::string& label, std::string script) = 0;
  virtual std::expected<PhysicalSize, base::Refusal> inner_size(const std::string& label) = 0;
  virtual std::expected<PhysicalPosition, base::Refusal> outer_position(const std::string& label) = 0;
  virtual std::expected<std::optional<Monitor>, base::Refusal> current_monitor(const std::string& label) = 0;
  virtual std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) = 0;
  virtual std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() = 0;
  virtual std::expected<void, base::Refusal> set_inner_size(const std::string& label, PhysicalSize size) = 0;
  virtual std::expected<void, base::Refusal> set_outer_position(const std::string& label, PhysicalPosition place) = 0;
  virtual std::expected<void, base::Refusal> set_always_on_top(const std::string& label, bool above) = 0;
  // Offers the files (file:// addresses) to a drag from the window while the button is held: "copied" when a
  // target took them, "none" when none did; nothing when no drag could start.
  virtual std::optional<std::string> drag_files(const std::string& label, const std::vector<std::string>& uris) = 0;
};

// Opens the display `display` and starts GTK's thread; `extensions` is the folder of the web pages' side of the
// command channel. On failure, why.
using WebViewsEntry = std::expected<std::unique_ptr<WebViews>, base::Refusal> (*)(
    const std::string& display, const std::filesystem::path& extensions, WebViewCalls calls);
inline constexpr const char* kWebViewsModuleFile = "dovrik-webview.so";
inline constexpr const char* kWebViewsModuleEntry = "dovrik_start_web_views";
// The folder beside the program that holds the web process's part; WebKit loads every module in it.
inline constexpr const char* kWebExtensionsFolder = "web-extensions";
// The names of the messages between a page's frame and the program.
inline constexpr const char* kCallMessage = "dovrik-call";
inline constexpr const char* kAnswerMessage = "dovrik-answer";

}  // namespace dovrik::shell::host
