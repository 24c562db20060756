/*
 * Opens the program's windows as web views from a module loaded at first need, with a fallback
 * that answers wherever the web views could not start. Each window is opened in the fallback first
 * and then drawn, and questions about it go to the web views when there are any. In the other
 * direction, what pages and windows report is posted to the event loop, where the command or
 * window it concerns is looked up. The callbacks hold the program by weak pointers, so they do not
 * keep it alive while it quits.
 */
#include "shell/host/web_view_windows.h"

#include <filesystem>

#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "base/refusal.h"
#include "platform/host/modules.h"
#include "shell/command_channel.h"
#include "shell/window.h"

namespace dovrik::shell::host {
namespace {

// The reply always has two members: {"ok":true,"value":...} or {"ok":false,"error":...}, with the
// same `value` field of the answer under either name.
std::string reply_text(const Answer& answer) {
  base::Json reply = base::Json::object();
  reply["ok"] = answer.ok;
  reply[answer.ok ? "value" : "error"] = answer.value;
  return base::to_compact(reply);
}

std::filesystem::path extensions_folder() {
  std::error_code error;
  // The link names the running program whatever the working directory is, so for /opt/x/program
  // the folder is looked for in /opt/x.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return program.parent_path() / kWebExtensionsFolder;
}

// Runs `job` with the window `label` on the event loop's thread, as the shell serves its pages.
void on_loop(const std::weak_ptr<AppCore>& weak, const std::string& label,
             std::function<void(const App&, Window&)> job) {
  // The program is looked up here to post the job and again when it runs, as it may quit in
  // between. The queued job holds just the weak pointer, and a window closed meanwhile drops the
  // job.
  auto core = weak.lock();
  if (!core) return;
  App(core).post([weak, label, job = std::move(job)] {
    auto core = weak.lock();
    if (!core) return;
    App app(core);
    if (auto window = app.window(label)) job(app, *window);
  });
}

}  // namespace

// Ends the web windows before the other members go, since ending them waits for the GTK thread.
WebViewWindows::~WebViewWindows() { views_.reset(); }

// The functions the web views call from the GTK thread. Those that touch windows or commands only
// post to the event loop, so a slow command does not hold up drawing.
WebViewCalls WebViewWindows::calls() {
  std::weak_ptr<AppCore> weak = app_;
  WebViewCalls c;
  c.page_call = [weak](PageCall call) {
    auto parsed = base::parse_json_strict(call.message);
    const base::Json* command = parsed ? base::member(*parsed, "cmd") : nullptr;
    // A message that is not JSON, or has no string under `cmd`, is answered with a failure at
    // once, without going through the loop.
    if (!command || !command->is_string()) {
      call.answer(reply_text(Answer::failure("Nothing was done: name the command to invoke (`cmd`).")));
      return;
    }
    base::Json args = base::Json::object();
    // Missing arguments become an empty object; given ones are passed on as they are, whatever
    // their JSON type.
    if (const base::Json* a = base::member(*parsed, "args")) args = *a;
    auto core = weak.lock();
    if (!core) {
      call.answer(reply_text(Answer::failure("The program is quitting.")));
      return;
    }
    App(core).post([weak, call = std::move(call), name = command->get<std::string>(), args = std::move(args)] {
      auto core = weak.lock();
      if (!core) return;
      // The answer function is copied into the callback, so the command may finish after this job
      // has returned.
      App(core).commands().invoke(call.label, call.document_url, name, args,
                                  [answer = call.answer](Answer a) { answer(reply_text(a)); });
    });
  };
  // Unlike the others, this one needs its result at once, so it runs on the calling thread and not
  // on the loop.
  c.asset = [weak](std::string_view path) -> std::optional<std::string> {
    auto core = weak.lock();
    if (!core) return std::nullopt;
    return App(core).context().asset(path);
  };
  c.new_window = [weak](const std::string& label, const std::string& url) {
    on_loop(weak, label, [url](const App&, Window& w) { (void)w.request_new_window(url, base::Json::object()); });
  };
  c.download_started = [weak](const std::string& label, const std::string& url) {
    on_loop(weak, label, [url](const App&, Window& w) {
      (void)w.request_download(DownloadEvent{DownloadEvent::Kind::requested, url, "", false});
    });
  };
  c.download_finished = [weak](FinishedDownload done) {
    on_loop(weak, done.label, [done](const App&, Window& w) {
      (void)w.request_download(DownloadEvent{DownloadEvent::Kind::finished, done.url, done.path, done.success});
    });
  };
  c.window_event = [weak](const std::string& label, WebViewWindowEvent event) {
    on_loop(weak, label, [event](const App&, Window& w) {
      switch (event) {
        case WebViewWindowEvent::close_requested: w.raise_event(WindowEvent::close_requested); break;
        case WebViewWindowEvent::focused: w.raise_event(WindowEvent::focused); break;
        case WebViewWindowEvent::unfocused: w.raise_event(WindowEvent::unfocused); break;
      }
    });
  };
  return c;
}

// Starts the web views at the first call and hands out the same pointer afterwards. A failed start
// also counts as done: it is not tried again, and each later call gets null.
WebViews* WebViewWindows::views() {
  std::call_once(started_, [&] {
    // Static, so the module is shared by all objects of this class in the process.
    static const platform::host::ModuleOnFirstUse<WebViewsEntry> module(
        kWebViewsModuleFile, kWebViewsModuleEntry, "the windows module", "the windows are not drawn");
    const auto& entry = module.get();
    if (!entry) return;
    auto started = (*entry)(display_, extensions_folder(), calls());
    if (!started) {
      base::log_line("dovrik", "warning: " + started.error().sentence + "; the windows are not drawn");
      return;
    }
    views_ = std::move(*started);
  });
  return views_.get();
}

std::expected<void, base::Refusal> WebViewWindows::open(const WindowSpec& plan) {
  // The fallback comes first, so that its refusal stops the opening before anything is drawn.
  if (auto done = fallback_.open(plan); !done) return done;
  WebViews* v = views();
  // Without web views the window is still open in the fallback, and that counts as success.
  if (!v) return {};
  // The values go in by position, so their order must follow the fields of WebViewPlan; the icon's
  // fields are filled in below if the program has one.
  WebViewPlan drawn{plan.label, plan.url, plan.init_scripts, plan.title, plan.inner_size.width,
                    plan.inner_size.height, plan.min_inner_size.width, plan.min_inner_size.height, plan.visible,
                    plan.decorated, plan.resizable, plan.always_on_top, plan.in_taskbar};
  if (auto core = app_.lock()) {
    if (const auto& icon = App(core).context().window_icon) {
      drawn.icon_rgba = icon->rgba;
      drawn.icon_width = icon->width;
      drawn.icon_height = icon->height;
    }
  }
  if (auto done = v->open(drawn); !done) return done;
  // The window's events reach its page's main frame.
  if (auto core = app_.lock()) {
    std::string label = plan.label;
    App(core).add_page(label, [v, label](std::string_view event, const base::Json& payload) {
      // An event "moved" with the payload {"x":1} becomes window.dovrik &&
      // window.dovrik.deliver("moved", {"x":1}); and a page without window.dovrik ignores it.
      // Writing the name as JSON quotes and escapes it.
      v->run_script(label, "window.dovrik && window.dovrik.deliver(" + base::to_compact(base::Json(event)) + ", " +
                               base::to_compact(payload) + ");");
    });
  }
  return {};
}

void WebViewWindows::show_look(std::string_view label, const WindowLook& look) {
  if (WebViews* v = views()) v->show_look(std::string(label), look);
}

// Every window opened where the web views started is drawn; where they could not start, none is.
bool WebViewWindows::drawn(std::string_view) { return views() != nullptr; }

// This and the calls below share one rule: the web views answer when they run, else the fallback
// does. A refusal from the web views is passed on and not tried again in the fallback.
std::expected<PhysicalSize, base::Refusal> WebViewWindows::inner_size(std::string_view label) {
  if (WebViews* v = views()) return v->inner_size(std::string(label));
  return fallback_.inner_size(label);
}

std::expected<PhysicalPosition, base::Refusal> WebViewWindows::outer_position(std::string_view label) {
  if (WebViews* v = views()) return v->outer_position(std::string(label));
  return fallback_.outer_position(label);
}

std::expected<std::optional<Monitor>, base::Refusal> WebViewWindows::current_monitor(std::string_view label) {
  if (WebViews* v = views()) return v->current_monitor(std::string(label));
  return fallback_.current_monitor(label);
}

std::expected<std::optional<Monitor>, base::Refusal> WebViewWindows::monitor_at(PhysicalPosition point) {
  if (WebViews* v = views()) return v->monitor_at(point);
  return fallback_.monitor_at(point);
}

std::expected<std::optional<PhysicalRect>, base::Refusal> WebViewWindows::work_area() {
  if (WebViews* v = views()) return v->work_area();
  return fallback_.work_area();
}

std::expected<void, base::Refusal> WebViewWindows::set_inner_size(std::string_view label, PhysicalSize size) {
  if (WebViews* v = views()) return v->set_inner_size(std::string(label), size);
  return fallback_.set_inner_size(label, size);
}

std::expected<void, base::Refusal> WebViewWindows::set_outer_position(std::string_view label, PhysicalPosition place) {
  if (WebViews* v = views()) return v->set_outer_position(std::string(label), place);
  return fallback_.set_outer_position(label, place);
}

std::expected<void, base::Refusal> WebViewWindows::set_always_on_top(std::string_view label, bool above) {
  if (WebViews* v = views()) return v->set_always_on_top(std::string(label), above);
  return fallback_.set_always_on_top(label, above);
}

// Blocks until the drag has ended. Empty means that no drag took place, because nothing is drawn
// or the press was already gone; otherwise the text tells how it ended.
std::optional<std::string> WebViewWindows::drag_files_out(const std::string& label,
                                                          const std::vector<std::filesystem::path>& paths) {
  WebViews* v = views();
  if (!v) return std::nullopt;
  std::vector<std::string> uris;
  for (const auto& p : paths) uris.push_back("file://" + base::percent_encode(p.native(), "/-._~"));
  return v->drag_files(label, uris);
}

}  // namespace dovrik::shell::host
