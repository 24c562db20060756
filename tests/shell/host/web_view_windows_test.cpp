// The program's windows drawn by WebKitGTK on a display of the test's own, with a site on 127.0.0.1: a page's
// commands go through the channel judged by the address of the frame that sent them, and the window's events
// reach the page.
#include "shell/host/web_view_windows.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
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
#include "support/facility.h"
#include "support/fake_dialogs.h"
#include "support/app_desktop.h"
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
</script></body></html>)html";

constexpr const char* kFramePage = R"html(<!doctype html><html><body><script>
dovrik.invoke("computer_status", {}).then(
  function (v) { parent.postMessage({ ok: true, value: v }, "*"); },
  function (e) { parent.postMessage({ ok: false, error: e }, "*"); });
</script></body></html>)html";

std::string with(std::string text, const std::string& mark, const std::string& value) {
  text.replace(text.find(mark), mark.size(), value);
  return text;
}

// GTK keeps the display it opened for the whole process, so the tests of one process share theirs.
testing::XDisplay& shared_display() {
  static testing::XDisplay display;
  return display;
}

class DrawnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display.name().empty()) SKIP_OR_FAIL_UNDER_CI("Xvfb could not be started");
    // As the program's environment names its display, for the web processes WebKit starts.
    ::setenv("DISPLAY", display.name().c_str(), 1);
    std::string port = server.base().substr(server.base().rfind(':') + 1);
    site = server.base();
    server.on("GET", "/desktop", testing::reply(200, with(kSitePage, "@FRAME@", "http://localhost:" + port + "/frame"),
                                                "text/html"));
    server.on("GET", "/frame", testing::reply(200, kFramePage, "text/html"));

    auto services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
    windows = std::make_shared<WebViewWindows>(display.name());
    services.windows = windows;
    services.platform.drag_out = std::make_shared<WindowDragOut>(windows);
    services.single_instance = std::make_shared<LocalSocket>(*home.folders->runtime, false);
    shell::Builder builder;
    builder.plugin(shell::single_instance_plugin(startup::on_second_instance)).plugin(shell::deep_link_plugin());
    builder.invoke_handler([this](const Invocation& inv) {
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

  testing::XDisplay& display = shared_display();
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
  // The page's blue block is on the screen.
  bool blue = testing::eventually(
      [&] {
        auto picture = testing::take_screen_picture(display.name());
        if (!picture) return false;
        std::size_t found = 0;
        for (std::uint32_t y = 0; y < 900 && y < picture->height; y += 10)
          for (std::uint32_t x = 0; x < 1000 && x < picture->width; x += 10)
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
  auto before = main->outer_position();
  ASSERT_TRUE(before);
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

// A left click on the tray icon shows the glance window, made hidden at start, where `glance_position` puts it for
// the click's icon place: drawn inside that place on the screen, and nothing just left of it or above it. One
// showing per test: a window hidden a moment before loses its focus late, and that hides it again.
void expect_glance_where_its_place_says(App& app, const std::string& display, std::optional<IconRect> icon) {
  resident::load_resident_notes(app);
  auto glance = resident::make_glance_window(app);
  ASSERT_TRUE(glance);
  resident::on_tray_click(app, TrayClick{TrayClick::Kind::click, TrayClick::Button::left, true, icon});
  // The screen is 3000 × 1400 with no panel, so its work area is all of it.
  const resident::ScreenRect screen{0, 0, 3000, 1400};
  auto at = resident::glance_position(1, icon, resident::kGlanceSize, icon ? std::optional(screen) : std::nullopt,
                                      icon ? std::nullopt : std::optional(screen));
  ASSERT_TRUE(at);
  const auto [x, y] = *at;
  bool shown = testing::eventually(
      [&] {
        auto place = glance->outer_position();
        auto picture = testing::take_screen_picture(display);
        if (!place || *place != PhysicalPosition{x, y} || !picture) return false;
        const auto left = static_cast<std::uint32_t>(x), top = static_cast<std::uint32_t>(y);
        for (std::uint32_t i = 0; i < 10; ++i) {
          std::uint32_t across = left + 19 + 38 * i, down = top + 27 + 54 * i;
          if (picture->pixel(across, down) == 0 || picture->pixel(left - 3, down) != 0 ||
              picture->pixel(across, top - 3) != 0)
            return false;
        }
        return true;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(shown) << x << "," << y;
}

TEST_F(DrawnWindows, TheGlanceWindowAppearsAboveTheClickPoint) {
  expect_glance_where_its_place_says(*app, display.name(), IconRect{1000, 1300, 0, 0});
}

TEST_F(DrawnWindows, TheGlanceWindowAppearsBesideTheWorkAreasCornerWithoutAnIconPlace) {
  expect_glance_where_its_place_says(*app, display.name(), std::nullopt);
}

// The member goes to another window: the drawn main window loses the desktop's focus, and with it its place in
// front, so the notifications reach the member again.
TEST_F(DrawnWindows, TheMainWindowIsInFrontOnlyWhileItHasTheDesktopsFocus) {
  ASSERT_TRUE(app->build_window(site_window()));
  ASSERT_TRUE(report_from("main"));
  ASSERT_TRUE(app->window("main")->set_focus());
  EXPECT_TRUE(notify::app_window_in_front(*app));
  std::uint32_t other = display.open_window(1, "Another app", 200, 200, 0x808080);
  ASSERT_NE(other, 0u);
  display.focus(other);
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
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto into = home.path() / ("dropped-" + std::to_string(i));
    const auto events = home.path() / ("drop-events-" + std::to_string(i));
    std::filesystem::create_directories(into);
    std::optional<testing::DesktopProcess> target;
    if (c.target) {
      std::vector<std::string> args{DOVRIK_DROP_TARGET_PROBE, "--events", events.string(), "--into", into.string(),
                                    "--at", "1500", "300"};
      args.insert(args.end(), c.target->begin(), c.target->end());
      target.emplace(args, std::vector<std::string>{"DISPLAY=" + display.name(), "GDK_BACKEND=x11"});
      ASSERT_TRUE(testing::eventually([&] { return target_events(events).starts_with("ready\n"); },
                                      std::chrono::seconds(10)))
          << c.name;
    }
    Hand hand(display.name());
    hand.move_to(450, 350);
    if (!c.ended.empty()) hand.press();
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
            hand.move_to(1700 + (step++ % 2), 500);
            return target_events(events).find("over again\n") != std::string::npos;
          },
          std::chrono::seconds(10));
      EXPECT_TRUE(over) << c.name << ": " << target_events(events);
      if (!c.on_target)
        for (int x : {2600, 2700, 2800}) hand.move_to(x, 1300);
    }
    hand.release();
    ASSERT_EQ(dragged.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
    EXPECT_EQ(dragged.get(), c.ended.empty() ? base::Json::object({{"ok", false}, {"ended", nullptr}})
                                             : base::Json::object({{"ok", true}, {"ended", c.ended}}))
        << c.name;
    if (!c.told.empty())
      EXPECT_TRUE(testing::eventually(
          [&] { return target_events(events).find(c.told + "\n") != std::string::npos; }))
          << c.name << ": " << target_events(events);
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
  }
}

}  // namespace
}  // namespace dovrik::shell::host
