/*
 * Holds what the shell believes about one window and passes changes on to the window host, which
 * may or may not draw it. Visibility, focus and minimising live in a look kept here under a mutex;
 * size, place and monitors are not kept but asked of the host each time. Events from the desktop
 * come in through one replaceable handler, and events for the page go out through the application
 * core, held weakly. Two helpers at the end build addresses of the program's own pages.
 */
#include "shell/window.h"

#include "base/refusal.h"
#include "context/start_assets.h"
#include "shell/app.h"

namespace dovrik::shell {

Window::Window(WindowSpec plan, std::weak_ptr<AppCore> app, std::shared_ptr<WindowHost> host)
    : plan_(std::move(plan)), app_(std::move(app)), host_(std::move(host)) {
  // Reads the member, since the parameter has been moved from.
  look_.visible = plan_.visible;
}

std::string Window::url() const {
  std::lock_guard lock(mutex_);
  return plan_.url;
}

WindowLook Window::look() const {
  std::lock_guard lock(mutex_);
  return look_;
}

bool Window::is_visible() const { return look().visible; }

bool Window::is_focused() const { return look().focused; }

bool Window::is_minimized() const { return look().minimized; }

bool Window::is_drawn() const { return host_->drawn(plan_.label); }

// The change runs under the lock and should touch only the look it is given. The host gets a copy
// after the lock is released, so it can call back into this window without blocking on it.
void Window::change_look(const std::function<void(WindowLook&)>& change) {
  WindowLook now;
  {
    std::lock_guard lock(mutex_);
    change(look_);
    now = look_;
  }
  host_->show_look(plan_.label, now);
}

std::expected<void, base::Refusal> Window::show() {
  change_look([](WindowLook& look) { look.visible = true; });
  return {};
}

std::expected<void, base::Refusal> Window::hide() {
  change_look([](WindowLook& look) {
    look.visible = false;
    // A hidden window cannot keep the focus, and showing it again does not bring the focus back;
    // that takes set_focus or a focus event.
    look.focused = false;
  });
  return {};
}

std::expected<void, base::Refusal> Window::set_focus() {
  change_look([](WindowLook& look) { look.focused = true; });
  return {};
}

std::expected<void, base::Refusal> Window::minimize() {
  change_look([](WindowLook& look) {
    look.minimized = true;
    look.focused = false;
  });
  return {};
}

std::expected<void, base::Refusal> Window::unminimize() {
  // Focus stays as minimising left it: after minimize and unminimize, is_focused is still false.
  change_look([](WindowLook& look) { look.minimized = false; });
  return {};
}

std::expected<PhysicalSize, base::Refusal> Window::inner_size_now() const { return host_->inner_size(plan_.label); }

std::expected<PhysicalPosition, base::Refusal> Window::outer_position() const {
  return host_->outer_position(plan_.label);
}

std::expected<std::optional<Monitor>, base::Refusal> Window::current_monitor() const {
  return host_->current_monitor(plan_.label);
}

std::expected<std::optional<Monitor>, base::Refusal> Window::monitor_at(PhysicalPosition point) const {
  return host_->monitor_at(point);
}

std::expected<std::optional<PhysicalRect>, base::Refusal> Window::work_area() const { return host_->work_area(); }

std::expected<void, base::Refusal> Window::set_inner_size(PhysicalSize size) const {
  return host_->set_inner_size(plan_.label, size);
}

std::expected<void, base::Refusal> Window::set_outer_position(PhysicalPosition place) const {
  return host_->set_outer_position(plan_.label, place);
}

std::expected<void, base::Refusal> Window::set_always_on_top(bool above) const {
  return host_->set_always_on_top(plan_.label, above);
}

void Window::emit(std::string_view event, const base::Json& payload) const {
  // Once the core is gone the event is dropped silently.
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
    // The desktop moved the focus itself (the member went to another window, or came back): the look follows it.
    if (event == WindowEvent::focused) look_.focused = true;
    // The host is not told, as the change came from the desktop. The look is updated before the
    // handler runs, so a handler for the unfocused event already reads is_focused as false.
    if (event == WindowEvent::unfocused) look_.focused = false;
    handler = handler_;
  }
  // Called on a copy and outside the lock, so the handler may hide the window or even replace
  // itself through on_event.
  if (handler) handler(*this, event);
}

bool Window::request_new_window(const std::string& url, const base::Json& features) const {
  // With no callback in the plan the answer is yes; the same holds for downloads.
  return plan_.on_new_window ? plan_.on_new_window(*this, url, features) : true;
}

bool Window::request_download(const DownloadEvent& event) const {
  return plan_.on_download ? plan_.on_download(*this, event) : true;
}

// The path goes in without a leading slash, as the separator is added here.
std::string app_page(std::string_view path) {
  return std::string(context::kAssetScheme) + "://" + std::string(context::kAssetHost) + "/" + std::string(path);
}

// The target must not be a view into the plan's own address, which is overwritten before the
// target is read.
void open_through_start_page(WindowSpec& plan, std::string_view target) {
  plan.url = app_page("index.html");
  // Placed first so that the plan's other scripts find the variable set. Writing the target as
  // JSON escapes it for the script: a"b becomes "a\"b".
  plan.init_scripts.insert(plan.init_scripts.begin(),
                           "window.__DOVRIK_APP_URL__ = " + base::to_compact(base::Json(target)) + ";");
}

}  // namespace dovrik::shell
