// GTK windows holding one WebKitGTK web view each. Everything GTK is touched on the one thread that runs GTK's
// main loop; the program's threads hand it jobs and wait for their answers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/refusal.h"
#include "base/try.h"
#include "shell/host/web_views.h"

namespace dovrik::shell::host {
namespace {

constexpr const char* kNoWindow = "The window is not there.";

template <class T>
struct GFree {
  void operator()(T* p) const { g_object_unref(p); }
};

// The two widget pointers are borrowed: GTK owns the window, the window's container holds the web
// view, and both pointers are good until stop() destroys the window and clears the map.
struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
};

class GtkWebViews;

// Always queued to the loop, never run here: g_main_context_invoke would run it on the calling thread whenever the
// GTK thread happens not to hold the context (as just before gtk_main), and WebKit aborts on a second main thread.
void run_job(std::function<void()> job) {
  // The job moves to the heap because it outlives this call; the source's destroy notify frees it
  // once the job has run or the source is dropped.
  auto* owned = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  // An idle source starts at a lower priority than events; at the default one a job does not wait
  // for the loop to run out of other work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // A null context means the default one, which is the context gtk_main runs. A source attached
  // before the loop starts simply waits there.
  g_source_attach(source, nullptr);
  // The context took its own reference on attaching, so this gives back only the creator's.
  g_source_unref(source);
}

// GTK opens one display for the process and WebKit takes the first thread that runs it as its main thread for
// good, so the thread, the display and the web context are the process's own, started once and ended at exit;
// each start of the windows is served by them in turn.
class GtkThread {
 public:
  static GtkThread& get() {
    static GtkThread thread;
    return thread;
  }
  // A thread that was never started, or was joined after a failed start, has no loop to quit.
  // Otherwise the quit is queued as a job, because gtk_main_quit must run inside the loop it ends,
  // and the join waits until run() has released the web context.
  ~GtkThread() {
    if (!thread_.joinable()) return;
    run_job([] { gtk_main_quit(); });
    thread_.join();
  }

  // The first call starts the thread and waits for its outcome; later calls get that same outcome,
  // so a failure is kept and not tried again. A later call that names another display is refused,
  // as the process has just one.
  std::expected<void, base::Refusal> start(const std::string& display, const std::filesystem::path& extensions) {
    // Held through the whole first start, so a second caller waits for the outcome instead of
    // starting another thread.
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::promise<std::expected<void, base::Refusal>> ready;
      auto outcome = ready.get_future();
      // `ready` is a local captured by reference; that holds because the next step blocks until
      // run() has set it. The two strings are copied, as run() may read them on its own time.
      thread_ = std::thread([this, display, extensions, &ready] { run(display, extensions, ready); });
      started_ = outcome.get();
      // run() returns right after reporting a failure, so the join is short, and it leaves the
      // thread unjoinable, which the destructor checks.
      if (!*started_) thread_.join();
      display_ = display;
    }
    if (!*started_) return *started_;
    if (display != display_)
      return std::unexpected(base::Refusal("the windows are on the display " + display_ + " already"));
    return {};
  }
  // After a failed start the joined thread has the empty id, which matches no running thread, so
  // the answer is then false everywhere.
  bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  WebKitWebContext* context() const { return context_; }
  // The windows served now; the GTK thread's own.
  GtkWebViews* current = nullptr;

 private:
  // The thread's whole life: opens the display, prepares the web context, reports through `ready`,
  // then runs the loop until it is told to quit.
  void run(const std::string& display, const std::filesystem::path& extensions,
           std::promise<std::expected<void, base::Refusal>>& ready);

  std::mutex mutex_;
  // Empty until the first start; from then on it holds that start's outcome for the life of the
  // process.
  std::optional<std::expected<void, base::Refusal>> started_;
  std::string display_;
  std::thread thread_;
  // Set before `ready` is answered and cleared after the loop ends, so any job the loop runs finds
  // it there.
  WebKitWebContext* context_ = nullptr;
};

// GDK's areas are in logical pixels.
PhysicalRect physical_rect(const GdkRectangle& area, int scale) {
  // Position and size are both multiplied by the scale: an area at (1920, 0) of 1920x1080 at scale
  // 2 becomes (3840, 0) and 3840x2160. A negative width or height is raised to 0 first, since as
  // an unsigned number it would turn into a huge one.
  return {{area.x * scale, area.y * scale},
          {static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
           static_cast<std::uint32_t>(std::max(area.height, 0) * scale)}};
}

// The position and size come out in physical pixels, so they compare directly with the points
// given to monitor_at; the scale goes along as a number for converting back.
Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(m, &area);
  int scale = gdk_monitor_get_scale_factor(m);
  PhysicalRect whole = physical_rect(area, scale);
  return Monitor{whole.size, whole.position, static_cast<double>(scale)};
}

// The primary screen, else the first; none when there is no screen.
GdkMonitor* primary_monitor(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // X11 may have no screen marked as primary, which is why a null answer here does not yet mean
  // there is no screen.
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

bool holds(const PhysicalRect& area, PhysicalPosition point) {
  // Widened to 64 bits so that position plus size cannot overflow. The right and bottom edges are
  // outside: an area at 0 and 1920 wide holds x = 1919 but not 1920, so of two screens side by
  // side one holds the shared edge.
  std::int64_t x = point.x, y = point.y;
  return x >= area.position.x && y >= area.position.y && x < area.position.x + std::int64_t(area.size.width) &&
         y < area.position.y + std::int64_t(area.size.height);
}

// The windows of one start. `views_` is touched just on the GTK thread: calls that need an answer
// go through on_gtk and block for it, while show_look and run_script are posted and return at
// once.
class GtkWebViews final : public WebViews {
 public:
  explicit GtkWebViews(WebViewCalls calls) : calls_(std::move(calls)) {}
  ~GtkWebViews() override { stop(); }

  std::expected<void, base::Refusal> start(const std::string& display, const std::filesystem::path& extensions) {
    // On a refusal `started_` stays false, so the destructor's stop() asks nothing of a loop that
    // may not exist.
    if (auto started = GtkThread::get().start(display, extensions); !started) return started;
    // `current` belongs to the GTK thread, where the web context's handlers read it, so it is
    // written there too and not from the calling thread.
    on_gtk<bool>([this] {
      GtkThread::get().current = this;
      return true;
    });
    started_ = true;
    return {};
  }

  std::expected<void, base::Refusal> open(const WebViewPlan& plan) override {
    // Capturing by reference is fine in the on_gtk jobs of this class, because the caller stays
    // blocked until the job has answered.
    return on_gtk<std::expected<void, base::Refusal>>([&]() -> std::expected<void, base::Refusal> {
      // A second window under the same label would replace the first in `views_`, and stop() could
      // then no longer reach the first to destroy it.
      if (views_.contains(plan.label)) return std::unexpected(base::Refusal("a window of that label is open"));
      make_window(plan);
      return {};
    });
  }

  void show_look(const std::string& label, const WindowLook& look) override {
    // The label and look are captured by value, unlike in the on_gtk jobs, because the caller goes
    // on without waiting. A label with no window is passed over in silence.
    post([this, label, look] {
      View* v = find(label);
      if (!v) return;
      GtkWindow* w = GTK_WINDOW(v->window);
      if (!look.visible) {
        gtk_widget_hide(v->window);
        return;
      }
      // Tested after `visible` and before `focused`: a minimized window is still a shown one, so
      // it is mapped and then iconified, and a wish for focus is left aside.
      if (look.minimized) {
        gtk_widget_show_all(v->window);
        gtk_window_iconify(w);
        return;
      }
      gtk_widget_show_all(v->window);
      gtk_window_deiconify(w);
      // Presenting raises the window and asks for the keyboard, so a look without `focused` leaves
      // the stacking and focus as they were.
      if (look.focused) gtk_window_present(w);
    });
  }

  void run_script(const std::string& label, std::string script) override {
    post([this, label, script = std::move(script)] {
      // The length is passed along, so the script is not cut at a zero byte. With no callback
      // given, the script's result and any error it throws are dropped.
      if (View* v = find(label))
        webkit_web_view_evaluate_javascript(v->web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::expected<PhysicalSize, base::Refusal> inner_size(const std::string& label) override {
    return on_gtk<std::expected<PhysicalSize, base::Refusal>>([&]() -> std::expected<PhysicalSize, base::Refusal> {
      View* v = find(label);
      if (!v) return std::unexpected(base::Refusal(kNoWindow));
      // GTK measures a window in logical pixels; the scale factor of the widget turns 800x600 at
      // scale 2 into the 1600x1200 answered.
      int width = 0, height = 0, scale = gtk_widget_get_scale_factor(v->window);
      gtk_window_get_size(GTK_WINDOW(v->window), &width, &height);
      return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                          static_cast<std::uint32_t>(std::max(height, 0) * scale)};
    });
  }

  std::expected<PhysicalPosition, base::Refusal> outer_position(const std::string& label) override {
    return on_gtk<std::expected<PhysicalPosition, base::Refusal>>(
        [&]() -> std::expected<PhysicalPosition, base::Refusal> {
          View* v = find(label);
          if (!v) return std::unexpected(base::Refusal(kNoWindow));
          int scale = gtk_widget_get_scale_factor(v->window);
          GdkWindow* g = gtk_widget_get_window(v->window);
          // A window has no GdkWindow until it is first realized, so there is no frame to measure
          // yet; GTK's own idea of the position stands in for it.
          if (g == nullptr) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(v->window), &x, &y);
            return PhysicalPosition{x * scale, y * scale};
          }
          GdkRectangle frame{};
          // The extents take in the title bar and borders the window manager adds, which is what
          // makes this the outer position and not that of the page area.
          gdk_window_get_frame_extents(g, &frame);
          return PhysicalPosition{frame.x * scale, frame.y * scale};
        });
  }

  std::expected<std::optional<Monitor>, base::Refusal> current_monitor(const std::string& label) override {
    using Answer = std::expected<std::optional<Monitor>, base::Refusal>;
    return on_gtk<Answer>([&]() -> Answer {
      View* v = find(label);
      if (!v) return std::unexpected(base::Refusal(kNoWindow));
      GdkWindow* g = gtk_widget_get_window(v->window);
      GdkDisplay* display = gtk_widget_get_display(v->window);
      // A window that is not realized is on no screen yet, so the primary one is answered for it.
      // An empty answer means there is no screen at all; a refusal means there is no such window.
      GdkMonitor* m = g ? gdk_display_get_monitor_at_window(display, g) : nullptr;
      if (m == nullptr) m = primary_monitor(display);
      if (m == nullptr) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_of(m));
    });
  }

  std::expected<std::optional<Monitor>, base::Refusal> monitor_at(PhysicalPosition point) override {
    using Answer = std::expected<std::optional<Monitor>, base::Refusal>;
    return on_gtk<Answer>([&]() -> Answer {
      // GDK answers the nearest screen for a point on none, so each is asked whether it holds the point.
      GdkDisplay* display = gdk_display_get_default();
      // The first screen that holds the point wins, so for mirrored screens it is the one with the
      // lower index. Without a display the loop does not run and the answer is empty.
      for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        Monitor m = monitor_of(gdk_display_get_monitor(display, i));
        if (holds(PhysicalRect{m.position, m.size}, point)) return std::optional<Monitor>(m);
      }
      return std::optional<Monitor>();
    });
  }

  std::expected<std::optional<PhysicalRect>, base::Refusal> work_area() override {
    using Answer = std::expected<std::optional<PhysicalRect>, base::Refusal>;
    return on_gtk<Answer>([&]() -> Answer {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr) return std::optional<PhysicalRect>();
      GdkMonitor* m = primary_monitor(display);
      if (m == nullptr) return std::optional<PhysicalRect>();
      GdkRectangle area{};
      // The work area leaves out panels and docks, where the monitor's geometry would include
      // them.
      gdk_monitor_get_workarea(m, &area);
      return std::optional<PhysicalRect>(physical_rect(area, gdk_monitor_get_scale_factor(m)));
    });
  }

  std::expected<void, base::Refusal> set_inner_size(const std::string& label, PhysicalSize size) override {
    return on_gtk<std::expected<void, base::Refusal>>([&]() -> std::expected<void, base::Refusal> {
      View* v = find(label);
      if (!v) return std::unexpected(base::Refusal(kNoWindow));
      int scale = gtk_widget_get_scale_factor(v->window);
      // Back to logical pixels by whole division, so an odd size loses its remainder: 801 at scale
      // 2 asks for 400, which inner_size would then give as 800. GTK needs at least 1 in each
      // direction, hence the lower bound.
      gtk_window_resize(GTK_WINDOW(v->window), std::max<int>(1, static_cast<int>(size.width) / scale),
                        std::max<int>(1, static_cast<int>(size.height) / scale));
      return {};
    });
  }

  std::expected<void, base::Refusal> set_outer_position(const std::string& label, PhysicalPosition place) override {
    return on_gtk<std::expected<void, base::Refusal>>([&]() -> std::expected<void, base::Refusal> {
      View* v = find(label);
      if (!v) return std::unexpected(base::Refusal(kNoWindow));
      int scale = gtk_widget_get_scale_factor(v->window);
      // The division drops the remainder toward zero: at scale 2 both 101 and 100 move the window
      // to 50, and -3 moves it to -1.
      gtk_window_move(GTK_WINDOW(v->window), place.x / scale, place.y / scale);
      return {};
    });
  }

  std::expected<void, base::Refusal> set_always_on_top(const std::string& label, bool above) override {
    return on_gtk<std::expected<void, base::Refusal>>([&]() -> std::expected<void, base::Refusal> {
      View* v = find(label);
      if (!v) return std::unexpected(base::Refusal(kNoWindow));
      // A hint to the window manager, which is free to ignore it; success here means that the hint
      // was given.
      gtk_window_set_keep_above(GTK_WINDOW(v->window), above);
      return {};
    });
  }

  // Begins a drag of the files from the window's held press and blocks until it has ended. It must
  // not be called on the GTK thread: the posted job that starts the drag would wait behind the
  // very call that waits for it.
  std::optional<std::string> drag_files(const std::string& label, const std::vector<std::string>& uris) override;

  // Destroys the windows on the GTK thread and waits for it; the thread, display and web context
  // stay for a later start. A repeated call does nothing, so an explicit stop and the destructor's
  // can both run.
  void stop() {
    if (!started_) return;
    started_ = false;
    on_gtk<bool>([this] {
      for (auto& [label, v] : views_) gtk_widget_destroy(v.window);
      views_.clear();
      // Cleared just when it is still ours: a later start may already have put its own windows
      // there, and those must keep being served.
      if (GtkThread::get().current == this) GtkThread::get().current = nullptr;
      return true;
    });
  }

  // Called on the GTK thread.
  View* find(const std::string& label) {
    // A map's elements stay in place when others are added, so the pointer holds until stop()
    // clears the map.
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : &it->second;
  }
  const WebViewCalls& calls() const { return calls_; }
  void post(std::function<void()> job) { run_job(std::move(job)); }

 private:
  // Runs `job` on the GTK thread and returns its answer. On that thread itself the job is called
  // directly, since queueing it and waiting would block the loop that has to run it.
  template <class R>
  R on_gtk(const std::function<R()>& job) {
    if (GtkThread::get().on_this_thread()) return job();
    // Shared because std::function needs a copyable job and a promise cannot be copied. It also
    // keeps the promise alive while set_value finishes, even if the waiting caller has already
    // gone on.
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    post([promise, &job] { promise->set_value(job()); });
    return answer.get();
  }

  void make_window(const WebViewPlan& plan);

  WebViewCalls calls_;
  bool started_ = false;
  std::map<std::string, View> views_;  // the GTK thread's own
};

// Reads back the label make_window stored on the web view; empty when there is none.
std::string label_of(WebKitWebView* web) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(web), "dovrik-label"));
  return label ? label : "";
}

// The data of each window's and web view's signals is the `this` that make_window connected them
// with.
GtkWebViews* desk_of(gpointer data) { return static_cast<GtkWebViews*>(data); }

// The web context's own handlers serve the windows of now; none once they have stopped.

// The app scheme: the program's own pages, from its assets.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> page;
  // The scheme is registered once for the process's context, so the handler gets no windows as
  // data and looks up those served now. With none, each request ends as not found.
  GtkWebViews* desk = GtkThread::get().current;
  if (desk && uri != nullptr && std::string_view(uri).starts_with("app://localhost/") && path != nullptr)
    page = desk->calls().asset(path);
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The program has no such page.");
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit keeps its own copy of the error, so this one is freed here.
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(page->size());
  // Copies the page, which is a local and gone on return, while WebKit reads the stream later. The
  // stream and the request take their own references, so both are released below.
  GBytes* bytes = g_bytes_new(page->data(), page->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A document's command: its committed address comes from the web process's part, never from the page.
gboolean page_message(WebKitWebView* web, WebKitUserMessage* message, gpointer data) {
  // FALSE hands a message with another name, or with other parameters than two strings, back to
  // WebKit as not handled.
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return FALSE;
  const char* document_url = nullptr;
  const char* text = nullptr;
  // The ampersands borrow the strings from the variant instead of copying them, so they are not to
  // be freed and last no longer than the message.
  g_variant_get(parameters, "(&s&s)", &document_url, &text);
  auto* desk = desk_of(data);
  // The answer may come long after this handler returns, so the message is kept by an extra
  // reference. The posted reply gives it back, so the answer function is to be called once and no
  // more.
  g_object_ref(message);
  PageCall call{label_of(web), document_url, text, [desk, message](std::string reply) {
                  // The answer can be given from another thread, and the message may be touched on
                  // the GTK thread alone.
                  desk->post([message, reply = std::move(reply)] {
                    webkit_user_message_send_reply(
                        message, webkit_user_message_new(kAnswerMessage, g_variant_new_string(reply.c_str())));
                    g_object_unref(message);
                  });
                }};
  desk->calls().page_call(std::move(call));
  return TRUE;
}

gboolean decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  // Links within a page and responses are left to WebKit's default by returning FALSE; a page's
  // wish for a new window is the one case decided here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The address goes to the program, which may open it in its own way; WebKit is told to ignore
  // the request, so nothing happens in the page itself.
  desk_of(data)->calls().new_window(label_of(web), uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// No page gets a window of its own.
GtkWidget* refuse_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean close_asked(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* web = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "dovrik-web"));
  desk_of(data)->calls().window_event(label_of(web), WebViewWindowEvent::close_requested);
  // TRUE stops GTK's default, which would destroy the window and leave dead pointers in `views_`.
  return TRUE;  // the program decides
}

gboolean focus_changed(GtkWidget* window, GdkEventFocus* event, gpointer data) {
  auto* web = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "dovrik-web"));
  // Connected to both focus signals; `in` tells which of them arrived. FALSE lets GTK go on with
  // its own focus handling.
  desk_of(data)->calls().window_event(label_of(web),
                                      event->in ? WebViewWindowEvent::focused : WebViewWindowEvent::unfocused);
  return FALSE;
}

// What one download's signals share: the windows that served it, its page's label, and whether it
// failed before it finished.
struct DownloadWatch {
  GtkWebViews* desk;
  std::string label;
  bool failed = false;
};

void download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadWatch*>(data)->failed = true; }

void download_done(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  // WebKit sends "finished" after a failure too, with "failed" before it, so the flag set there is
  // what tells the two endings apart.
  FinishedDownload done{watch->label, "", "", !watch->failed};
  WebKitURIRequest* request = webkit_download_get_request(download);
  if (request && webkit_uri_request_get_uri(request)) done.url = webkit_uri_request_get_uri(request);
  if (const char* destination = webkit_download_get_destination(download)) {
    // A destination is a file:// address in older versions and a path in newer ones.
    if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      done.path = path;
      g_free(path);
    } else if (destination[0] == '/') {
      done.path = destination;
    }
  }
  watch->desk->calls().download_finished(std::move(done));
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  GtkWebViews* desk = GtkThread::get().current;
  if (!desk) return;
  WebKitWebView* web = webkit_download_get_web_view(download);
  // A download need not come from a view, and its label is then empty.
  auto* watch = new DownloadWatch{desk, web ? label_of(web) : std::string()};
  WebKitURIRequest* request = webkit_download_get_request(download);
  std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  watch->desk->calls().download_started(watch->label, url);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), watch);
  // The watch belongs to this connection and is freed when it goes. The "failed" connection shares
  // it without freeing, so the destroy notify must stay on one of the two.
  g_signal_connect_data(download, "finished", G_CALLBACK(download_done), watch,
                        [](gpointer w, GClosure*) { delete static_cast<DownloadWatch*>(w); }, GConnectFlags(0));
}

void GtkWebViews::make_window(const WebViewPlan& plan) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The scripts are added before the view exists and so run ahead of the first page's own. They go
  // into the top frame alone; frames inside a page do not get them.
  for (const auto& script : plan.init_scripts) {
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }
  // The context and the content manager can be given only at construction, hence g_object_new with
  // properties and not a setter afterwards.
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", GtkThread::get().context(),
                                           "user-content-manager",
                                           content, nullptr));
  g_object_unref(content);
  // The label is copied, since the plan is the caller's, and the copy is freed together with the
  // view.
  g_object_set_data_full(G_OBJECT(web), "dovrik-label", g_strdup(plan.label.c_str()), g_free);
  g_signal_connect(web, "user-message-received", G_CALLBACK(page_message), this);
  g_signal_connect(web, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(web, "create", G_CALLBACK(refuse_window), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A plain pointer without a reference: the view is the window's child. The window's event
  // handlers go through it to find the label.
  g_object_set_data(G_OBJECT(window), "dovrik-web", web);
  gtk_window_set_title(GTK_WINDOW(window), plan.title.c_str());
  // Asked before the window is first shown, so the window manager takes them from its start.
  gtk_window_set_decorated(GTK_WINDOW(window), plan.decorated);
  gtk_window_set_resizable(GTK_WINDOW(window), plan.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(window), plan.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), !plan.in_taskbar);
  // The plan's sizes are logical and may have fractions; they are rounded to the nearest whole, so
  // 799.6 becomes 800.
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(plan.width)),
                              static_cast<int>(std::lround(plan.height)));
  if (plan.min_width > 0 || plan.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(plan.min_width));
    hints.min_height = static_cast<int>(std::lround(plan.min_height));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Used just when the bytes fit the size exactly, four to a pixel: a 32x32 icon needs 4096 bytes
  // and has rows of 128. Anything else leaves the window without this icon, as a shorter buffer
  // would be read past its end.
  if (!plan.icon_rgba.empty() && plan.icon_rgba.size() == std::size_t(plan.icon_width) * plan.icon_height * 4) {
    GBytes* bytes = g_bytes_new(plan.icon_rgba.data(), plan.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(plan.icon_width),
                                                static_cast<int>(plan.icon_height),
                                                static_cast<int>(plan.icon_width * 4));
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    // The pixbuf does not copy the bytes but holds its own reference to them, so they live as long
    // as the icon does.
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
  g_signal_connect(window, "delete-event", G_CALLBACK(close_asked), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_changed), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_changed), this);
  // Recorded before the load begins, with the signals already connected, so the page's first
  // messages and requests find their window.
  views_[plan.label] = View{plan.label, window, web};
  webkit_web_view_load_uri(web, plan.url.c_str());
  // The page loads in a hidden window as well; show_look can bring the window up later.
  if (plan.visible) gtk_widget_show_all(window);
}

void GtkThread::run(const std::string& display, const std::filesystem::path& extensions,
                    std::promise<std::expected<void, base::Refusal>>& ready) {
  // Must come before gtk_init_check, which opens the display. Under Wayland a program cannot place
  // its own windows or keep them above others, and those calls would do nothing.
  gdk_set_allowed_backends("x11");
  std::string display_option = "--display=" + display;
  char program[] = "dovrik";
  // GTK takes the options it knows out of argv by rewriting it, so the strings and the array are
  // writable locals and not literals.
  char* argv_storage[] = {program, display_option.data(), nullptr};
  char** argv = argv_storage;
  int argc = 2;
  if (!gtk_init_check(&argc, &argv)) {
    ready.set_value(std::unexpected(base::Refusal("the display " + display + " could not be opened")));
    return;
  }
  context_ = webkit_web_context_new();
  // The web processes load their part from this folder, so it has to be set before the first view
  // starts one.
  webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
  webkit_web_context_register_uri_scheme(context_, "app", serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  g_signal_connect(context_, "download-started", G_CALLBACK(download_started), nullptr);
  // The starter may go on from here, and `ready` lives in its frame, so it must not be used after
  // this. Jobs that arrive before gtk_main are queued until the loop runs.
  ready.set_value({});
  gtk_main();
  // Released on the thread that made it, after the loop has ended, while the destructor waits in
  // its join.
  g_object_unref(context_);
  context_ = nullptr;
}

}  // namespace

namespace {

// The file manager's own form of copied files: the verb, then one address a line.
constexpr guint kUriList = 0;
// These numbers are given to GTK with each target and come back as `info` in drag_data, which
// picks the form to write by them.
constexpr guint kCopiedFiles = 1;

// The state of one drag, shared by the starter and the signal handlers. `handlers` holds the
// connections on `source`, with 0 for one that is not made.
struct DragRun {
  std::vector<std::string> uris;
  std::promise<std::optional<std::string>> outcome;
  bool settled = false;
  gulong handlers[3] = {0, 0, 0};
  GtkWidget* source = nullptr;

  void settle(std::optional<std::string> ended) {
    // A promise can be set just once, and a second time throws, so the first ending wins: after a
    // failed drag a later ending changes nothing.
    if (settled) return;
    settled = true;
    outcome.set_value(std::move(ended));
    // Disconnected in the order of the array, so "drag-end", whose connection owns the handlers'
    // data, goes last.
    for (gulong h : handlers)
      if (h != 0) g_signal_handler_disconnect(source, h);
  }
};

// The signals' data: the run, held until the last handler goes.
std::shared_ptr<DragRun> run_of(gpointer data) { return *static_cast<std::shared_ptr<DragRun>*>(data); }

void drag_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer run_data) {
  auto run = run_of(run_data);
  if (info == kCopiedFiles) {
    // For two files the text is "copy", then each address after a line break, with none at the
    // end. The 8 given below is the size of one unit in bits.
    std::string text = "copy";
    for (const auto& uri : run->uris) text += "\n" + uri;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
    return;
  }
  std::vector<gchar*> list;
  // The list borrows the run's own strings, and the null at its end is how GTK finds where it
  // stops.
  for (auto& uri : run->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer run_data) {
  // run_of hands out a copy of the shared pointer, so the run stays alive while settle disconnects
  // the handler that owns the other one.
  run_of(run_data)->settle(std::string("none"));
  return FALSE;
}

void drag_ended(GtkWidget*, GdkDragContext* context, gpointer run_data) {
  // The answer is "copied" when the drop was accepted and "none" when it was not; no answer at all
  // is kept for a drag that could not begin.
  run_of(run_data)->settle(std::string(gdk_drag_drop_succeeded(context) ? "copied" : "none"));
}

}  // namespace

// Begins the run's drag from the press still held on `v`'s window; false while another client (the window
// manager handling the press) holds the pointer, so the caller may try again.
bool begin_drag(GtkWidget* window, const std::shared_ptr<DragRun>& run) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kUriList);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, kCopiedFiles);
  run->source = window;
  // The handlers keep the run alive until it settles and they are disconnected.
  auto* kept = new std::shared_ptr<DragRun>(run);
  run->handlers[0] = g_signal_connect(window, "drag-data-get", G_CALLBACK(drag_data), kept);
  run->handlers[1] = g_signal_connect(window, "drag-failed", G_CALLBACK(drag_failed), kept);
  run->handlers[2] = g_signal_connect_data(window, "drag-end", G_CALLBACK(drag_ended), kept,
                                           [](gpointer k, GClosure*) {
                                             delete static_cast<std::shared_ptr<DragRun>*>(k);
                                           },
                                           GConnectFlags(0));
  // Button 1 with no event, as the press reached the page and not this code; -1 for both
  // coordinates lets GTK take the pointer's own position. The answer is null when the pointer
  // cannot be grabbed.
  GdkDragContext* context = gtk_drag_begin_with_coordinates(window, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context != nullptr) return true;
  for (gulong& h : run->handlers) {
    if (h != 0) g_signal_handler_disconnect(window, h);
    // Cleared so that a later try starts with fresh connections and settle() does not disconnect
    // ones that are already gone.
    h = 0;
  }
  return false;
}

// What is carried from one try to the next. The window is kept by its label and not by pointer,
// since it may be destroyed between two tries.
struct DragStart {
  GtkWebViews* views;
  std::string label;
  std::shared_ptr<DragRun> run;
  int tries_left;
};

// One try at starting the drag: it goes on from a press the member still holds, and is tried again for a
// moment while the pointer is held by another client.
gboolean try_drag(gpointer data) {
  auto* start = static_cast<DragStart*>(data);
  const auto& run = start->run;
  // Views stopped meanwhile are no longer the thread's current ones.
  View* v = GtkThread::get().current == start->views ? start->views->find(start->label) : nullptr;
  GtkWidget* window = v ? v->window : nullptr;
  GdkWindow* drawn = window ? gtk_widget_get_window(window) : nullptr;
  bool held = false;
  // A hidden window cannot be dragged from; `held` then stays false and the run is settled at
  // once.
  if (drawn && gtk_widget_get_visible(window)) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType buttons{};
    if (pointer) gdk_window_get_device_position(drawn, pointer, nullptr, nullptr, &buttons);
    // The button is read anew at each try, so once the member lets go no drag begins and the
    // trying stops.
    held = (buttons & GDK_BUTTON1_MASK) != 0;
  }
  if (held && begin_drag(window, run)) return G_SOURCE_REMOVE;
  // `tries_left` counts the tries after the first: from 50, the first failure leaves 49 and goes
  // on, and the 51st finds 0 and gives up, about a second after the start.
  if (held && start->tries_left-- > 0) return G_SOURCE_CONTINUE;
  // Reached when the press is gone, the window is gone or hidden, or the tries are used up; the
  // waiting drag_files then gets an empty answer.
  run->settle(std::nullopt);
  return G_SOURCE_REMOVE;
}

std::optional<std::string> GtkWebViews::drag_files(const std::string& label, const std::vector<std::string>& uris) {
  // Lives until the drag has ended: the signals that settle it hold it.
  auto run = std::make_shared<DragRun>();
  run->uris = uris;
  // Taken before the job is posted, since a run settled on the GTK thread may be done before this
  // thread goes on.
  auto outcome = run->outcome.get_future();
  post([this, label, run] {
    // 50 tries 20 ms apart: a window manager lets the press go long before a member's drag moves.
    auto* start = new DragStart{this, label, run, 50};
    // The first try is made at once by a plain call, with no timer to free `start` when it is the
    // last, so it is freed here. Otherwise the timer takes it over and its destroy notify frees
    // it.
    if (try_drag(start) == G_SOURCE_REMOVE) {
      delete start;
      return;
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, try_drag, start,
                       [](gpointer data) { delete static_cast<DragStart*>(data); });
  });
  return outcome.get();
}

std::expected<std::unique_ptr<WebViews>, base::Refusal> start_gtk_web_views(const std::string& display,
                                                                            const std::filesystem::path& extensions,
                                                                            WebViewCalls calls) {
  auto views = std::make_unique<GtkWebViews>(std::move(calls));
  // A refusal returns from here; `views` is then destroyed without having been started, and its
  // stop() does nothing.
  DOVRIK_TRY_DO(views->start(display, extensions));
  return views;
}

}  // namespace dovrik::shell::host
