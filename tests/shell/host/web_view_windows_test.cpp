// The program's windows drawn by WebKitGTK on the test program's desktop (its own Xvfb and window manager), with a
// site on 127.0.0.1: a page's
// commands go through the channel judged by the address of the frame that sent them, and the window's events
// reach the page.
#include "shell/host/web_view_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "computer/computer.h"
#include "computer/finder/finder.h"
#include "computer/finder/places.h"
#include "notify/notify.h"
#include "resident/glance.h"
#include "resident/resident.h"
#include "shell/command_channel.h"
#include "shell/host/local_socket.h"
#include "shell/plugins.h"
#include "shell/window.h"
#include "startup/startup.h"
#include "window/shape.h"
#include "support/app_desktop.h"
#include "support/facility.h"
#include "support/fake_dialogs.h"
#include "support/fake_server.h"
#include "support/program_process.h"
#include "support/running_program.h"
#include "support/screen_picture.h"
#include "support/test_app.h"
#include "support/x_display.h"
#include "test_paths.h"

namespace dovrik::shell::host {
namespace {

using shell::Answer;

// The site's page calls a command, hears the answer of its frame from another origin, and reports both and
// every deep link through the command `report`.
constexpr const char* kSitePage = R"html(<!doctype html>
<html><body style="background:#ffffff;margin:0">
<div style="background:#1060c0;width:300px;height:200px"></div>
<iframe src="@FRAME@"></iframe>
<script>
window.addEventListener("message", function (e) { dovrik.invoke("report", { from: "frame", answer: e.data }); });
dovrik.listen("deep-link", function (url) { dovrik.invoke("report", { from: "deep-link", answer: url }); });
dovrik.invoke("computer_status", {}).then(function (v) { dovrik.invoke("report", { from: "main", answer: v }); });
var presses = 0;
window.addEventListener("mousedown", function () { dovrik.invoke("report", { from: "pressed" + presses++, answer: true }); });
</script></body></html>)html";

constexpr const char* kFramePage = R"html(<!doctype html><html><body><script>
dovrik.invoke("computer_status", {}).then(
  function (v) { parent.postMessage({ ok: true, value: v }, "*"); },
  function (e) { parent.postMessage({ ok: false, error: e }, "*"); });
</script></body></html>)html";

// What a stray page last told `server` it heard, into `heard`; false before it told anything.
bool last_heard(const testing::FakeServer& server, base::Json& heard) {
  auto told = server.requests_to("POST", "/heard");
  if (told.empty()) return false;
  auto parsed = base::parse_json_strict(told.back().body);
  if (!parsed || !parsed->is_object()) return false;
  heard = *parsed;
  return true;
}

// A page of another origin that calls the program all along while it sends itself (or its frame) to the site's
// addresses: first to one the site answers with 204, which keeps the page, then to one whose answer comes late.
// Each call names the step it was made in; the page keeps count of the answers it heard and tells its origin.
constexpr const char* kStrayPage = R"html(<!doctype html><html><body><script>
var phase = "before";
var heard = {};
function hear(answer) { heard[answer] = (heard[answer] || 0) + 1; }
setInterval(function () {
  fetch("/heard", { method: "POST", body: JSON.stringify(heard), cache: "no-store" }).catch(function () {});
  dovrik.invoke("probe-" + phase, {}).then(function () { hear("ran"); }, function (e) { hear(String(e)); });
}, 25);
setTimeout(function () { phase = "after-204"; location.href = "@SITE@/nothing"; }, 300);
setTimeout(function () { phase = "loading"; location.href = "@SITE@/held"; }, 1500);
</script></body></html>)html";

std::string with(std::string text, const std::string& mark, const std::string& value) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}


class DrawnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.missing().empty()) SKIP_OR_FAIL_UNDER_CI(desktop.missing());
    std::string port = server.base().substr(server.base().rfind(':') + 1);
    site = server.base();
    server.on("GET", "/desktop", testing::reply(200, with(kSitePage, "@FRAME@", "http://localhost:" + port + "/frame"),
                                                "text/html"));
    server.on("GET", "/frame", testing::reply(200, kFramePage, "text/html"));

    auto services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
    windows = std::make_shared<WebViewWindows>(desktop.display());
    services.windows = windows;
    services.platform.drag_out = std::make_shared<WindowDragOut>(windows);
    services.single_instance = std::make_shared<LocalSocket>(*home.folders->runtime, false);
    shell::Builder builder;
    builder.plugin(shell::single_instance_plugin(startup::on_second_instance)).plugin(shell::deep_link_plugin());
    builder.invoke_handler([this](const Invocation& inv) {
      if (inv.command.starts_with("probe")) {
        ++probes_run;
        inv.respond(Answer::success(nullptr));
        return true;
      }
      if (inv.command == "computer_status") {
        inv.respond(Answer::success(base::Json::object({{"supported", true}})));
        return true;
      }
      if (inv.command != "report") return false;
      {
        std::lock_guard lock(mutex);
        reports.push_back(base::to_compact(std::get<base::Json>(inv.payload)));
      }
      changed.notify_all();
      inv.respond(Answer::success(nullptr));
      return true;
    });
    auto built = builder.build(testing::context_with_deep_links(), std::move(services), {"dovrik"});
    ASSERT_TRUE(built) << built.error();
    app = *built;
    app->commands().set_access_check([this](std::string_view window, std::string_view page, std::string_view command) {
      std::lock_guard lock(mutex);
      asked.push_back(std::string(window) + " " + std::string(page) + " " + std::string(command));
      return window == "main" && page.starts_with(site + "/");
    });
    std::weak_ptr<AppCore> weak = app->core();
    app->listen(std::string(kDeepLinkEvent), [weak](const base::Json& urls) {
      if (auto core = weak.lock()) startup::on_deep_link(App(core), urls);
    });
    loop = std::thread([this] { (void)app->run({}); });
  }
  void TearDown() override {
    if (!app) return;
    app->exit(0);
    if (loop.joinable()) loop.join();
  }

  // Waits (in real time) for a report from `from`; its answer as compact JSON.
  std::optional<std::string> report_from(const std::string& from, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    std::optional<std::string> found;
    changed.wait_for(lock, limit, [&] {
      for (const auto& r : reports) {
        auto parsed = base::parse_json_strict(r);
        if (parsed && base::text_member(*parsed, "from") == from) {
          found = base::to_compact(*base::member(*parsed, "answer"));
          return true;
        }
      }
      return false;
    });
    return found;
  }

  WindowSpec site_window() {
    WindowSpec plan;
    plan.label = "main";
    plan.url = site + "/desktop";
    plan.title = "dovrik";
    plan.inner_size = {900, 700};
    return plan;
  }

  // GTK keeps the display it opened for the whole process, so the tests of one process share theirs.
  const testing::AppDesktop& desktop = testing::AppDesktop::get();
  testing::FakeServer server;
  testing::TempHome home;
  base::FakeClock clock;
  std::string site;
  std::shared_ptr<WebViewWindows> windows;
  std::optional<App> app;
  std::thread loop;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> reports;
  std::vector<std::string> asked;
  std::atomic<int> probes_run{0};
};

TEST_F(DrawnWindows, ASitePageCallsThroughTheChannelAndAFrameOfAnotherOriginIsRefused) {
  ASSERT_TRUE(app->build_window(site_window()));
  EXPECT_EQ(report_from("main"), R"({"supported":true})");
  EXPECT_EQ(report_from("frame"), R"({"ok":false,"error":"Command computer_status not allowed by ACL"})");
  std::lock_guard lock(mutex);
  // The frame's call was judged by the frame's own address, not its page's.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "main http://localhost:" +
                                                       site.substr(site.rfind(':') + 1) + "/frame computer_status"),
            asked.end());
}

// A page of another origin, and a frame of one inside the site's page, that navigate to the site's addresses are
// judged by their own document all along: after the site answered 204 and while the site's page loads.
class StrayPages : public DrawnWindows, public ::testing::WithParamInterface<const char*> {};

TEST_P(StrayPages, AreRefusedWhileTheSitesAddressLoadsAndAfterA204) {
  const std::string who = GetParam();
  testing::FakeServer other;
  other.on("GET", "/stray", testing::reply(200, with(kStrayPage, "@SITE@", site), "text/html"));
  other.on("POST", "/heard", testing::reply(204, "", "text/plain"));
  server.on("GET", "/host", testing::reply(200, "<!doctype html><iframe src=\"" + other.base() + "/stray\"></iframe>",
                                          "text/html"));
  server.on("GET", "/nothing", testing::reply(204, "", "text/plain"));
  server.on("GET", "/held", testing::reply(204, "", "text/plain"));
  server.hold("GET", "/held");
  WindowSpec plan = site_window();
  plan.url = who == "top" ? other.base() + "/stray" : site + "/host";
  ASSERT_TRUE(app->build_window(plan));

  // The pages the calls of one step were judged by.
  auto judged_by = [&](const std::string& phase) {
    std::vector<std::string> pages;
    std::lock_guard lock(mutex);
    for (const auto& a : asked)
      if (a.ends_with(" probe-" + phase)) pages.push_back(a.substr(0, a.rfind(' ')));
    return pages;
  };
  // The calls go on after the 204 has kept the stray page and while the site's page loads; then that page's
  // answer too turns out a 204, and the stray page, kept again, tells what it heard.
  ASSERT_TRUE(server.await_requests("GET", "/held", 1, std::chrono::seconds(30)));
  EXPECT_TRUE(testing::eventually([&] { return judged_by("loading").size() >= 20; }, std::chrono::seconds(20)));
  server.release_polls();
  const std::string refused_loading = "Command probe-loading not allowed by ACL";
  base::Json heard;
  EXPECT_TRUE(testing::eventually(
      [&] {
        return last_heard(other, heard) && heard.contains(refused_loading) && heard[refused_loading].get<int>() >= 10;
      },
      std::chrono::seconds(20)))
      << base::to_compact(heard);

  for (const char* phase : {"before", "after-204", "loading"}) {
    auto pages = judged_by(phase);
    EXPECT_GE(pages.size(), 5u) << phase;
    for (const auto& page : pages) EXPECT_EQ(page, "main " + other.base() + "/stray") << phase;
    EXPECT_TRUE(heard.contains(std::string("Command probe-") + phase + " not allowed by ACL")) << phase;
  }
  // Every answer it heard was the refusal.
  for (const auto& [answer, count] : heard.items()) EXPECT_TRUE(answer.ends_with(" not allowed by ACL")) << answer;
  EXPECT_EQ(probes_run, 0);
}

INSTANTIATE_TEST_SUITE_P(TopPageAndFrame, StrayPages, ::testing::Values("top", "frame"));

// A page of another origin keeps the `dovrik.invoke` of its frame's first document, sends the frame to the site and
// calls the kept function once the site's page is in the frame: the call is the first document's, never the site's.
constexpr const char* kKeeperPage = R"html(<!doctype html><html><body>
<iframe id="f" src="/inner"></iframe><script>
var f = document.getElementById("f");
var kept = null;
var heard = {};
function hear(answer) { heard[answer] = (heard[answer] || 0) + 1; }
f.addEventListener("load", function () {
  if (kept) {
    setInterval(function () {
      try {
        kept("probe-kept", {}).then(function () { hear("ran"); }, function (e) { hear(String(e)); });
      } catch (e) {
        hear("threw");
      }
      fetch("/heard", { method: "POST", body: JSON.stringify(heard), cache: "no-store" }).catch(function () {});
    }, 25);
    return;
  }
  kept = f.contentWindow.dovrik.invoke;
  f.src = "@SITE@/landing";
});
</script></body></html>)html";

TEST_F(DrawnWindows, AFunctionKeptFromADocumentThatMovedOnIsNotJudgedByTheFramesNextDocument) {
  testing::FakeServer other;
  other.on("GET", "/keeper", testing::reply(200, with(kKeeperPage, "@SITE@", site), "text/html"));
  other.on("GET", "/inner", testing::reply(200, "<!doctype html><p>first</p>", "text/html"));
  other.on("POST", "/heard", testing::reply(204, "", "text/plain"));
  server.on("GET", "/landing", testing::reply(200, "<!doctype html><p>the site</p>", "text/html"));
  WindowSpec plan = site_window();
  plan.url = other.base() + "/keeper";
  ASSERT_TRUE(app->build_window(plan));

  base::Json heard;
  EXPECT_TRUE(testing::eventually(
      [&] {
        if (!last_heard(other, heard)) return false;
        int answers = 0;
        for (const auto& [answer, count] : heard.items()) answers += count.get<int>();
        return answers >= 20;
      },
      std::chrono::seconds(30)))
      << base::to_compact(heard);
  for (const auto& [answer, count] : heard.items())
    EXPECT_TRUE(answer == "threw" || answer == "Command probe-kept not allowed by ACL") << answer;
  EXPECT_EQ(probes_run, 0);
  std::lock_guard lock(mutex);
  for (const auto& a : asked) EXPECT_FALSE(a.starts_with("main " + site + "/")) << a;
}

TEST_F(DrawnWindows, ADeepLinkOfASecondStartReachesThePage) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  LocalSocket second(*home.folders->runtime);
  auto handed = second.claim({"dovrik", "dovrik://auth/session?browser=Firefox"}, home.path());
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(*handed);
  EXPECT_EQ(report_from("deep-link"), R"("dovrik://auth/session?browser=Firefox")");
}

TEST_F(DrawnWindows, TheWindowIsOnTheScreenWithItsPageDrawn) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  auto size = app->window("main")->inner_size_now();
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (PhysicalSize{900, 700}));
  auto monitor = app->window("main")->current_monitor();
  ASSERT_TRUE(monitor && *monitor);
  EXPECT_EQ((*monitor)->size, (PhysicalSize{3000, 1400}));
  EXPECT_EQ((*monitor)->scale, 1);
  // The page's blue block is on the screen, inside the window where the window manager put it.
  bool blue = testing::eventually(
      [&] {
        auto picture = testing::take_screen_picture(desktop.display());
        auto place = testing::window_place(desktop.display(), static_cast<std::uint32_t>(::getpid()));
        if (!picture || !place || place->left < 0 || place->top < 0) return false;
        std::size_t found = 0;
        for (auto y = static_cast<std::uint32_t>(place->top); y < std::uint32_t(place->bottom) && y < picture->height;
             y += 10)
          for (auto x = static_cast<std::uint32_t>(place->left);
               x < std::uint32_t(place->right) && x < picture->width; x += 10)
            if (picture->pixel(x, y) == 0x1060c0) ++found;
        return found > 300;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(blue);
}

TEST_F(DrawnWindows, CompactMovesTheDrawnWindowToTheScreensRightEdgeAndFullBringsItBack) {
  app->manage(std::make_shared<window::Shape>(window::ShapeKind::full));
  app->manage(std::make_shared<window::Pinned>());
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  auto main = app->window("main");
  // Where the window manager put the window, once it has.
  auto before = main->outer_position();
  ASSERT_TRUE(testing::eventually([&] {
    auto place = testing::window_place(desktop.display(), static_cast<std::uint32_t>(::getpid()));
    before = main->outer_position();
    return place && before && before->x == place->left;
  })) << (before ? before->x : -1);
  EXPECT_EQ(base::to_compact(window::window_compact(*app)), R"({"ok":true,"compact":true,"pinned":false})");
  auto placed = [&](std::uint32_t width, std::int32_t x) {
    return testing::eventually([&] {
      auto size = main->inner_size_now();
      auto place = main->outer_position();
      return size && place && size->width == width && place->x == x;
    });
  };
  EXPECT_TRUE(placed(400, 3000 - 12 - 400));
  EXPECT_EQ(base::to_compact(window::window_full(*app)), R"({"ok":true,"compact":false,"pinned":false})");
  EXPECT_TRUE(placed(900, before->x));
}

// The glance window as the program makes it, hidden, for the page "/glance" of `site`.
std::shared_ptr<Window> made_glance(App& app, const std::string& site) {
  resident::load_resident_notes(app);
  auto built = app.build_window(resident::glance_window_spec(site));
  return built ? *built : nullptr;
}

// A left click on the tray icon at `icon` shows the glance window with its top left corner at `at`: frameless,
// kept above the others and out of the taskbar, drawn there and nothing of it just left of it or above it.
void expect_glance_shown_at(App& app, const std::string& display, std::optional<IconRect> icon,
                            PhysicalPosition at) {
  resident::on_tray_click(app, TrayClick{TrayClick::Kind::click, TrayClick::Button::left, true, icon});
  const int x = at.x, y = at.y;
  const testing::Place frame{x, y, x + 380, y + 540};
  std::string seen;
  bool shown = testing::eventually(
      [&] {
        auto place = testing::window_place(display, static_cast<std::uint32_t>(::getpid()));
        auto hints = testing::window_hints(display, static_cast<std::uint32_t>(::getpid()));
        auto picture = testing::take_screen_picture(display);
        if (!place || !hints || !picture) return false;
        seen = std::to_string(place->left) + "," + std::to_string(place->top) + " " +
               std::to_string(place->right) + "," + std::to_string(place->bottom);
        auto has = [&](const char* state) {
          return std::find(hints->states.begin(), hints->states.end(), state) != hints->states.end();
        };
        seen += std::string(hints->undecorated ? "" : " decorated") + (has("_NET_WM_STATE_ABOVE") ? "" : " not above") +
                (has("_NET_WM_STATE_SKIP_TASKBAR") ? "" : " in the taskbar");
        if (place->left != frame.left || place->top != frame.top || place->right != frame.right ||
            place->bottom != frame.bottom || !hints->undecorated || !has("_NET_WM_STATE_ABOVE") ||
            !has("_NET_WM_STATE_SKIP_TASKBAR"))
          return false;
        const auto left = static_cast<std::uint32_t>(x), top = static_cast<std::uint32_t>(y);
        for (std::uint32_t i = 0; i < 10; ++i) {
          std::uint32_t across = left + 19 + 38 * i, down = top + 27 + 54 * i;
          if (picture->pixel(across, down) == 0 || (left >= 3 && picture->pixel(left - 3, down) != 0) ||
              (top >= 3 && picture->pixel(across, top - 3) != 0))
            return false;
        }
        return true;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(shown) << "wanted " << x << "," << y << "; the window is at " << seen;
}

// Each showing places the window anew from the tray's point, centred 6 pixels above it and held 6 pixels inside
// the 3000 × 1400 screen; without a point, 6 pixels in from the bottom right corner of the work area (all of the
// screen, as no panel takes a part).
TEST_F(DrawnWindows, TheGlanceWindowIsFramelessAboveAndOutOfTheTaskbarWhereEachClickPutsIt) {
  auto glance = made_glance(*app, site);
  ASSERT_TRUE(glance);
  struct Case {
    std::optional<IconRect> icon;
    PhysicalPosition at;
  };
  const Case cases[] = {
      {IconRect{1000, 1300, 0, 0}, {810, 754}},   // above the point
      {IconRect{2990, 1395, 0, 0}, {2614, 849}},  // the bottom right corner: held to the right edge
      {IconRect{400, 10, 0, 0}, {210, 6}},        // a panel at the top: held to the top edge
      {IconRect{5, 700, 0, 0}, {6, 154}},         // the left edge
      {std::nullopt, {2614, 854}},
  };
  for (const auto& c : cases) {
    expect_glance_shown_at(*app, desktop.display(), c.icon, c.at);
    // The next click hides it.
    resident::on_tray_click(*app, TrayClick{TrayClick::Kind::click, TrayClick::Button::left, true, c.icon});
    EXPECT_TRUE(testing::eventually(
        [&] { return !testing::window_place(desktop.display(), static_cast<std::uint32_t>(::getpid())); },
        std::chrono::seconds(10)));
  }
}

// Where the site cannot be reached, the glance window shows the program's own offline page, as the main window
// does: its light background and the dark "Try again" button, never the web view's error text.
TEST_F(DrawnWindows, TheGlanceWindowShowsTheProgramsOfflinePageWhenTheSiteCannotBeReached) {
  auto glance = made_glance(*app, "http://127.0.0.1:1");
  ASSERT_TRUE(glance);
  expect_glance_shown_at(*app, desktop.display(), IconRect{1000, 1300, 0, 0}, {810, 754});
  std::size_t background = 0, button = 0;
  bool offline = testing::eventually(
      [&] {
        auto picture = testing::take_screen_picture(desktop.display());
        if (!picture) return false;
        background = button = 0;
        for (std::uint32_t y = 754; y < 754 + 540; ++y)
          for (std::uint32_t x = 810; x < 810 + 380; ++x) {
            if (picture->pixel(x, y) == 0xfaf8f5) ++background;
            if (picture->pixel(x, y) == 0x1a1a1a) ++button;
          }
        return background > 380 * 540 * 8 / 10 && button > 1000;
      },
      std::chrono::seconds(40));
  EXPECT_TRUE(offline) << background << " background pixels, " << button << " button pixels";
}

// The member goes to another window: the drawn main window loses the desktop's focus, and with it its place in
// front, so the notifications reach the member again.
TEST_F(DrawnWindows, TheMainWindowIsInFrontOnlyWhileItHasTheDesktopsFocus) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  ASSERT_TRUE(app->window("main")->set_focus());
  EXPECT_TRUE(notify::app_window_in_front(*app));
  testing::XDisplay own(desktop.display());
  std::uint32_t other = own.open_window(1, "Another app", 200, 200, 0x808080);
  ASSERT_NE(other, 0u);
  own.focus(other);
  EXPECT_TRUE(testing::eventually([&] { return !notify::app_window_in_front(*app); }, std::chrono::seconds(10)));
  EXPECT_FALSE(app->window("main")->is_focused());
}

TEST_F(DrawnWindows, NoDragStartsWithoutAHeldButton) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  auto file = home.write("w/a.txt", "a");
  EXPECT_EQ(windows->drag_files_out("main", {file}), std::nullopt);
  EXPECT_EQ(windows->drag_files_out("glance", {file}), std::nullopt);
}

// The member's hand on the test's display: the pointer and its first button, moved and pressed through XTest.
class Hand {
 public:
  explicit Hand(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Hand() {
    release();
    xcb_disconnect(c_);
  }
  void move_to(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
  }
  void press() {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    held_ = true;
    sync();
  }
  void release() {
    if (!held_) return;
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    held_ = false;
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  bool held_ = false;
};

// The drop target's lines so far.
std::string target_events(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error) ? testing::read_file(file) : std::string();
}

// Files of a workspace's folder dragged out of the drawn main window with the button held, as the page's
// `finder_drag` starts it: a window that takes them gets copies and the drag ends "copied"; a window that turns
// the drop down, or a drop where no window takes files, ends "none"; with the button already up no drag starts.
// The drop target is a small GTK window in a process of its own, as a file manager's folder would be.
TEST_F(DrawnWindows, FilesDraggedOutOfTheWindowEndAsTheDropTargetTookThem) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  auto computer = std::make_shared<computer::Computer>(home.settings_file(), computer::Config{}, home.platform, clock);
  auto places = std::make_shared<computer::finder::Places>(home.data_folder(), computer);
  auto state = std::make_shared<computer::finder::FinderState>(clock, places);
  places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
  home.write("dovrik/Plans/a.txt", "first");
  home.write("dovrik/Plans/Sub/b.txt", "second");

  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> target;  // the drop target's own arguments; none: no drop target
    bool on_target;     // released over the target, else over the empty screen
    std::string ended;  // empty: no drag
    std::string told;   // what the target tells of the drop; empty: nothing
  };
  const std::vector<Case> cases = {
      {"a window that copies them", std::vector<std::string>{}, true, "copied", "copied a.txt b.txt"},
      {"a window that refuses them", std::vector<std::string>{"--refuse"}, true, "none", "refused"},
      {"a drop where no window takes files", std::vector<std::string>{}, false, "none", ""},
      {"the button already up", std::nullopt, false, "", ""},
  };
  int presses = 0;
  // A drop made by a synthetic pointer on a busy X server now and then reaches the target as a mere leave; the
  // gesture is then made again, at most three times, and only the last try's findings count.
  constexpr int kTries = 3;
  for (std::size_t n = 0; n < cases.size() * kTries; ++n) {
    const std::size_t i = n / kTries;
    const bool last_try = n % kTries == kTries - 1;
    const Case& c = cases[i];
    const auto into = home.path() / ("dropped-" + std::to_string(n));
    const auto events = home.path() / ("drop-events-" + std::to_string(n));
    std::filesystem::create_directories(into);
    auto place = testing::window_place(desktop.display(), static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(place) << c.name;
    // The target stands clear of the main window, whose place the window manager chose.
    const int target_x = place->right + 40, target_y = place->top;
    std::optional<testing::DesktopProcess> target;
    if (c.target) {
      std::vector<std::string> args{DOVRIK_DROP_TARGET_PROBE, "--events", events.string(), "--into", into.string(),
                                    "--at", std::to_string(target_x), std::to_string(target_y)};
      args.insert(args.end(), c.target->begin(), c.target->end());
      target.emplace(args, std::vector<std::string>{"DISPLAY=" + desktop.display(), "GDK_BACKEND=x11"});
      ASSERT_TRUE(testing::eventually([&] { return target_events(events).starts_with("ready\n"); },
                                      std::chrono::seconds(10)))
          << c.name;
    }
    Hand hand(desktop.display());
    hand.move_to((place->left + place->right) / 2, (place->top + place->bottom) / 2);
    if (!c.ended.empty()) {
      hand.press();
      // The window manager holds the pointer while it handles a press in a window; the drag starts as a page's
      // would, once the press has reached the page (on a busy machine it may come late; the drag waits for it too).
      report_from("pressed" + std::to_string(presses++), std::chrono::seconds(10));
    }
    auto dragged = std::async(std::launch::async, [&] {
      return computer::finder::finder_drag(app->runtime(), *state, "w1", {"a.txt", "Sub/b.txt"},
                                           computer::finder::window_drag_runner(*app, app->window("main")));
    });
    if (!c.ended.empty()) {
      // The pointer goes over the target until it has answered the drag there at least once (the drag starts a
      // moment after the call), then, for a drop elsewhere, on to an empty part of the screen.
      int step = 0;
      bool over = testing::eventually(
          [&] {
            hand.move_to(target_x + 200 + (step++ % 2), target_y + 200);
            return target_events(events).find("over again\n") != std::string::npos;
          },
          std::chrono::seconds(30));
      EXPECT_TRUE(over) << c.name << ": " << target_events(events);
      if (!c.on_target)
        for (int x : {2600, 2700, 2800}) hand.move_to(x, 1300);
    }
    hand.release();
    ASSERT_EQ(dragged.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
    EXPECT_EQ(dragged.get(), c.ended.empty() ? base::Json::object({{"ok", false}, {"ended", nullptr}})
                                             : base::Json::object({{"ok", true}, {"ended", c.ended}}))
        << c.name;
    if (!c.told.empty()) {
      bool told = testing::eventually(
          [&] { return target_events(events).find(c.told + "\n") != std::string::npos; }, std::chrono::seconds(10));
      if (!told && !last_try) continue;
      EXPECT_TRUE(told) << c.name << ": " << target_events(events);
    }
    target.reset();
    for (const char* line : {"copied", "refused"})
      if (c.told.find(line) == std::string::npos)
        EXPECT_EQ(target_events(events).find(line), std::string::npos) << c.name << ": " << target_events(events);
    if (c.ended == "copied") {
      EXPECT_EQ(testing::read_file(into / "a.txt"), "first");
      EXPECT_EQ(testing::read_file(into / "b.txt"), "second");
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(into)) << c.name;
    }
    n += kTries - 1 - n % kTries;  // this case is done
  }
}

}  // namespace
}  // namespace dovrik::shell::host
