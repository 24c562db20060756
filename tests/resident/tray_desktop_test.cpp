/*
 * Checks the program's tray from the desktop's side: a real status-notifier watcher runs on a test
 * session bus, and the tests read back over that bus what the program's icon offers. TrayReader
 * has a connection of its own, so an answer has passed through the bus and not through the
 * program's objects. Two tests drive HostTray directly; the other two start the resident mode
 * through ResidentOnBus, where a fake clock decides when the tray task ticks. In those two, a
 * change is made first, then the clock is advanced, then the task's next deadline is awaited, and
 * the bus is read after that. A machine without the bus daemon or the watcher goes through
 * SKIP_OR_FAIL_UNDER_CI.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "startup/command_table.h"
#include "computer/computer.h"
#include "platform/program_icon.h"
#include "resident/resident.h"
#include "resident/tray_task.h"
#include "shell/host/tray.h"
#include "support/desktop_daemons.h"
#include "support/facility.h"
#include "support/session_bus.h"
#include "support/test_app.h"

namespace dovrik::resident {
namespace {

using namespace std::chrono_literals;

// What the desktop's tray reads of the program's icon, over the bus.
class TrayReader {
 public:
  // The message-bus flag makes GIO say Hello to the daemon, which gives the connection a name;
  // without it the daemon would route no calls. A failed connection leaves bus_ null, and the
  // error text is dropped.
  explicit TrayReader(const std::string& address) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  }
  ~TrayReader() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  // Takes over a floating `args` and blocks for at most 5000 ms. The reply is a tuple that the
  // caller must unref; null stands for a failure or a timeout alike.
  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* args) const {
    return g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  GVariant* property(const std::string& name, const char* path, const char* interface, const char* prop) const {
    // Get answers with a variant inside a tuple, so the value is unboxed once here. The "v" format
    // hands out a reference of its own, which is why the reply can go first; the caller unrefs the
    // value.
    GVariant* reply =
        call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, prop));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // The items the watcher holds.
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    GVariant* items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    if (items == nullptr) return out;
    GVariantIter it;
    g_variant_iter_init(&it, items);
    // "&s" lends a pointer into `items`, so each string is copied into `out` before `items` is
    // released.
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    g_variant_unref(items);
    return out;
  }
  std::string tooltip_title(const std::string& item) const {
    // The tooltip is a structure of icon name, icon pictures, title and text, so child 2 is the
    // title. An item that does not answer gives an empty string, and the comparison in the test
    // then fails.
    GVariant* tip = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (tip == nullptr) return "";
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(tip);
    return out;
  }
  // The first picture: its width, height and ARGB bytes.
  std::tuple<int, int, std::vector<std::uint8_t>> picture(const std::string& item) const {
    GVariant* pixmaps = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    if (pixmaps == nullptr) return {0, 0, {}};
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 width = 0, height = 0;
    g_variant_get_child(first, 0, "i", &width);
    g_variant_get_child(first, 1, "i", &height);
    GVariant* bytes = g_variant_get_child_value(first, 2);
    gsize size = 0;
    // The element size is 1 because the pixels travel as plain bytes. The pointer belongs to
    // `bytes`, so the vector must be filled before the unrefs below.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    std::vector<std::uint8_t> argb(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmaps);
    return {width, height, argb};
  }
  // The item the watcher holds, once it holds exactly one; waits (in real time) at most `limit`.
  std::string held_item(std::chrono::milliseconds limit = 10s) const {
    // Uses the steady clock because the bus and the watcher do not follow the test's fake clock.
    // The time is checked after a read, so even a limit of zero looks once.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto items = registered();
      // An entry may be the bus name followed by the object path: ":1.7/StatusNotifierItem"
      // becomes ":1.7". Without a slash, find gives npos and substr keeps the whole string. No
      // items, or two, count as not ready yet.
      if (items.size() == 1) return items[0].substr(0, items[0].find('/'));
      if (std::chrono::steady_clock::now() >= until) return "";
      std::this_thread::sleep_for(20ms);
    }
  }
  // ARGB of one pixel of the first picture.
  std::array<int, 4> pixel(const std::string& item, int col, int row) const {
    GVariant* pixmaps = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    // Real channels lie in 0 to 255, so -1 marks a missing picture or a pixel past the end of the
    // data and cannot match an expected colour.
    std::array<int, 4> out{-1, -1, -1, -1};
    if (pixmaps == nullptr) return out;
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 width = 0;
    g_variant_get_child(first, 0, "i", &width);
    GVariant* bytes = g_variant_get_child_value(first, 2);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    // Rows lie one after another with 4 bytes a pixel: column 23, row 2 at width 32 starts at (2 *
    // 32 + 23) * 4 = 348.
    std::size_t at = (static_cast<std::size_t>(row) * width + col) * 4;
    if (at + 3 < size) out = {data[at], data[at + 1], data[at + 2], data[at + 3]};
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmaps);
    return out;
  }
  // The labels of the menu's items, separators as "-".
  std::vector<std::string> menu_labels(const std::string& item) const {
    std::vector<std::string> out;
    // Parent 0 is the menu's root, depth -1 asks for the whole tree and the empty list asks for
    // all properties. The reply is a revision and the root node; a node holds its id, its
    // properties and its children, hence child 1 and then child 2 below.
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Children come as variants, so each is unboxed before its properties can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // A separator carries no label, so the failed lookup is what yields "-". The label is
      // borrowed from `props` and copied before the unref.
      out.emplace_back(g_variant_lookup(props, "label", "&s", &label) ? label : "-");
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }
  // True means that the item answered the call, not that a handler has run; a test that needs the
  // handler must wait for it.
  bool click_menu(const std::string& item, int id) const {
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }
  bool activate(const std::string& item, int x, int y) const {
    GVariant* reply =
        call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y));
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

// The program's resident mode with the host's tray on the bus at `address`, its tray task under a fake clock; it
// ends with the test.
struct ResidentOnBus {
  // A failed build returns early and leaves `started` false, so tests must assert it before they
  // use `app`. The computer and the notes are in place before start_resident, because the tray
  // task works from them as soon as it runs.
  explicit ResidentOnBus(const std::string& address) {
    shell::Services services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
    services.tray = std::make_shared<shell::host::HostTray>(address);
    shell::Builder builder;
    auto built = builder.build(context::AppContext{}, std::move(services), {"dovrik"});
    if (!built) return;
    app = *built;
    machine = computer::open_computer(home.platform, clock);
    app->manage(machine);
    load_resident_notes(*app);
    start = clock.now();
    // Started once the tray task has pushed its first tick and sleeps.
    started = start_resident(*app).has_value() && clock.await_deadline(start + kQuietTick);
  }
  ~ResidentOnBus() {
    if (app) app->shutdown();
  }
  // Members are destroyed in reverse order, so the home and the clock outlive the app that was
  // built with them.
  testing::TempHome home;
  base::FakeClock clock;
  std::optional<shell::App> app;
  std::shared_ptr<computer::Computer> machine;
  TimePoint start;
  bool started = false;
};

// gtest makes a new fixture for each test, so no icon or watcher carries over from one test's bus
// to the next.
class DesktopTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().empty()) SKIP_OR_FAIL_UNDER_CI("no dbus-daemon");
  }
  testing::SessionBus bus;
};

TEST_F(DesktopTray, TheWatcherTakesTheIconWithItsPictureTooltipMenuAndClicks) {
  testing::TrayWatcher watcher(bus.address());
  if (!watcher.serving()) SKIP_OR_FAIL_UNDER_CI("no status-notifier-watcher");
  shell::host::HostTray tray(bus.address());
  // Guards `chosen` and `clicks`, which the handlers fill while the test waits for them.
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::string> chosen;
  std::vector<shell::TrayClick> clicks;
  shell::TrayIconSpec icon{"dovrik", draw_tray_icon(TrayState::working, 1.0f), "dovrik \u2014 working",
                           tray_menu(true, std::nullopt),
                           [&](const std::string& id) {
                             std::lock_guard lock(mutex);
                             chosen.push_back(id);
                             told.notify_all();
                           },
                           [&](const shell::TrayClick& c) {
                             std::lock_guard lock(mutex);
                             clicks.push_back(c);
                             told.notify_all();
                           }};
  auto built = tray.build(icon);
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(tray.has_icon("dovrik"));
  TrayReader reader(bus.address());
  auto items = reader.registered();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0].substr(0, items[0].find('/'));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik \u2014 working");
  // Bytes come as alpha, red, green, blue: the first pixel is the opaque green of the badge's
  // ring, the second its hollow centre, fully transparent.
  EXPECT_EQ(reader.pixel(item, 23, 2), (std::array<int, 4>{255, 16, 163, 127}));
  EXPECT_EQ(reader.pixel(item, 23, 8), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(reader.menu_labels(item),
            (std::vector<std::string>{"Open dovrik", "-", "Let my agent use this computer", "-", "Quit dovrik"}));

  // The title on the bus is the first line alone; what follows the line break is not part of it.
  ASSERT_TRUE(tray.set_tooltip("dovrik", "dovrik\nFirst line"));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik");
  // A waiting update adds two entries before the last one, so the menu grows from five to seven
  // and the restart stands at index 4.
  ASSERT_TRUE(tray.set_menu("dovrik", tray_menu(true, "0.14.42")));
  EXPECT_EQ(reader.menu_labels(item)[4], "Restart to update to 0.14.42");

  // Menu ids count from 1, so 7 is the last of the seven entries, quit. With the five-entry menu
  // it would have been 5.
  ASSERT_TRUE(reader.click_menu(item, 7));
  ASSERT_TRUE(reader.activate(item, 1800, 1040));
  // The tray answers the host first and runs the handlers after.
  std::unique_lock lock(mutex);
  // The result is not looked at: after a timeout the checks below fail and show what did arrive.
  // The lock stays held, so they read the vectors undisturbed.
  told.wait_for(lock, 5s, [&] { return !chosen.empty() && clicks.size() >= 2; });
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  ASSERT_EQ(clicks.size(), 2u);
  // One Activate call tells of no press or release, so the tray turns it into two clicks, down and
  // then up. The call brings a point and no size, hence the 0 by 0 rectangle.
  EXPECT_FALSE(clicks[0].up);
  EXPECT_TRUE(clicks[1].up);
  EXPECT_EQ(clicks[1].button, shell::TrayClick::Button::left);
  EXPECT_EQ(clicks[1].rect, (shell::IconRect{1800, 1040, 0, 0, true}));
}

// At login the desktop's tray may start after the program, and a tray restarts: each new watcher gets the one
// icon the program built, as it stands now.
TEST_F(DesktopTray, AWatcherThatStartsAfterTheProgramOrAgainTakesTheIconAsItStands) {
  ResidentOnBus program(bus.address());
  ASSERT_TRUE(program.started);
  const shell::App& app = *program.app;
  // has_icon tells that the program has built the icon, held that a watcher has taken it. With no
  // watcher on the bus yet, the two differ.
  EXPECT_TRUE(app.tray().has_icon(kTrayId));
  EXPECT_FALSE(app.tray().held(kTrayId));

  // Optional, so that the test can end this watcher and start another on the same bus.
  std::optional<testing::TrayWatcher> watcher(std::in_place, bus.address());
  if (!watcher->serving()) SKIP_OR_FAIL_UNDER_CI("no status-notifier-watcher");
  TrayReader reader(bus.address());
  // The icon is registered some time after the watcher appears, so the test polls for it.
  std::string item = reader.held_item();
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(reader.tooltip_title(item), "dovrik");
  EXPECT_TRUE(app.tray().held(kTrayId));

  program.machine->running_acts = 1;
  program.clock.advance(kQuietTick);
  // With acts running the task sleeps for kPulseTick instead of kQuietTick. Once that deadline is
  // planned, the working state has been pushed, and it is pushed before the watcher goes.
  ASSERT_TRUE(program.clock.await_deadline(program.start + kQuietTick + kPulseTick));
  watcher.reset();
  // Waits up to 250 * 20 ms = 5 s of real time for the tray to notice that the watcher has gone.
  for (int i = 0; i < 250 && app.tray().held(kTrayId); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(app.tray().held(kTrayId));
  watcher.emplace(bus.address());
  ASSERT_TRUE(watcher->serving());
  item = reader.held_item();
  ASSERT_FALSE(item.empty());
  // The second watcher never saw the working state being set, so this title proves that the tray
  // hands over its present state and not the one it was built with.
  EXPECT_EQ(reader.tooltip_title(item), "dovrik \u2014 working");
  EXPECT_EQ(reader.pixel(item, 23, 2), (std::array<int, 4>{255, 16, 163, 127}));
  EXPECT_TRUE(app.tray().held(kTrayId));
}

// The desktop's tray shows the program's own mark, so that the member can pick the icon out.
TEST_F(DesktopTray, TheTrayShowsTheProgramsOwnMark) {
  testing::TrayWatcher watcher(bus.address());
  if (!watcher.serving()) SKIP_OR_FAIL_UNDER_CI("no status-notifier-watcher");
  shell::host::HostTray tray(bus.address());
  ASSERT_TRUE(tray.build(shell::TrayIconSpec{"dovrik", draw_tray_icon(TrayState::idle, 1.0f), "dovrik", {}, {}, {}}));
  TrayReader reader(bus.address());
  std::string item = reader.held_item();
  ASSERT_FALSE(item.empty());
  platform::RgbaImage mark = platform::draw_program_icon(32, 32);
  std::vector<std::uint8_t> argb(mark.rgba.size());
  // Turns RGBA into the bus's ARGB by moving alpha to the front: 10, 20, 30, 255 becomes 255, 10,
  // 20, 30. The copy's end pointer is one past blue, so alpha is not copied twice.
  for (std::size_t i = 0; i + 3 < mark.rgba.size(); i += 4) {
    argb[i] = mark.rgba[i + 3];
    std::copy(&mark.rgba[i], &mark.rgba[i + 3], &argb[i + 1]);
  }
  EXPECT_EQ(reader.picture(item), (std::tuple<int, int, std::vector<std::uint8_t>>{32, 32, argb}));
}

// The tray task of the program, seen from the desktop's side.
TEST_F(DesktopTray, RunningActsShowTheWorkingIconAndTitle) {
  testing::TrayWatcher watcher(bus.address());
  if (!watcher.serving()) SKIP_OR_FAIL_UNDER_CI("no status-notifier-watcher");
  ResidentOnBus program(bus.address());
  ASSERT_TRUE(program.started);
  TrayReader reader(bus.address());
  // The watcher was there before the program, so the icon is already registered and a single read
  // is enough.
  auto items = reader.registered();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0].substr(0, items[0].find('/'));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik");
  program.machine->running_acts = 1;
  program.clock.advance(kQuietTick);
  ASSERT_TRUE(program.clock.await_deadline(program.start + kQuietTick + kPulseTick));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik \u2014 working");
  EXPECT_EQ(reader.pixel(item, 23, 2), (std::array<int, 4>{255, 16, 163, 127}));
  EXPECT_EQ(reader.pixel(item, 23, 8), (std::array<int, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace dovrik::resident
