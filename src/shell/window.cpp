#include "shell/window.h"

#include "context/start_assets.h"
#include "shell/app.h"

namespace dovrik::shell {

Window::Window(WindowSpec plan, std::weak_ptr<AppCore> app)
    : plan_(std::move(plan)), app_(std::move(app)), visible_(plan_.visible) {}

std::string Window::url() const {
  std::lock_guard lock(mutex_);
  return plan_.url;
}

bool Window::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool Window::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool Window::is_minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

std::expected<void, std::string> Window::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  return {};
}

std::expected<void, std::string> Window::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  focused_ = false;
  return {};
}

std::expected<void, std::string> Window::set_focus() {
  std::lock_guard lock(mutex_);
  focused_ = true;
  return {};
}

std::expected<void, std::string> Window::minimize() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  focused_ = false;
  return {};
}

std::expected<void, std::string> Window::unminimize() {
  std::lock_guard lock(mutex_);
  minimized_ = false;
  return {};
}

void Window::emit(std::string_view event, const base::Json& payload) const {
  if (auto core = app_.lock()) App(core).emit_to(plan_.label, event, payload);
}

void Window::on_event(std::function<void(Window&, WindowEvent)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void Window::raise_event(WindowEvent event) {
  std::function<void(Window&, WindowEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(*this, event);
}

bool Window::request_new_window(const std::string& url, const base::Json& features) const {
  return plan_.on_new_window ? plan_.on_new_window(url, features) : true;
}

bool Window::request_download(const DownloadEvent& event) const {
  return plan_.on_download ? plan_.on_download(*this, event) : true;
}

std::string app_page(std::string_view path) {
  return std::string(context::kAssetScheme) + "://" + std::string(context::kAssetHost) + "/" + std::string(path);
}

}  // namespace dovrik::shell
