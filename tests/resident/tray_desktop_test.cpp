#include <gtest/gtest.h>

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "computer/commands/dispatch.h"
#include "computer/computer.h"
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
  explicit TrayReader(const std::string& address) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  }
  ~TrayReader() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* args) const {
    return g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  GVariant* property(const std::string& name, const char* path, const char* interface, const char* prop) const {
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
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    g_variant_unref(items);
    return out;
  }
  std::string tooltip_title(const std::string& item) const {
    GVariant* tip = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (tip == nullptr) return "";
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(tip);
    return out;
  }
  // ARGB of one pixel of the first picture.
  std::array<int, 4> pixel(const std::string& item, int col, int row) const {
    GVariant* pixmaps = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    std::array<int, 4> out{-1, -1, -1, -1};
    if (pixmaps == nullptr) return out;
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 width = 0;
    g_variant_get_child(first, 0, "i", &width);
    GVariant* bytes = g_variant_get_child_value(first, 2);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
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
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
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
  EXPECT_EQ(reader.pixel(item, 23, 2), (std::array<int, 4>{255, 16, 163, 127}));
  EXPECT_EQ(reader.pixel(item, 23, 8), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(reader.menu_labels(item),
            (std::vector<std::string>{"Open dovrik", "-", "Let my agent use this computer", "-", "Quit dovrik"}));

  ASSERT_TRUE(tray.set_tooltip("dovrik", "dovrik\nFirst line"));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik");
  ASSERT_TRUE(tray.set_menu("dovrik", tray_menu(true, "0.14.42")));
  EXPECT_EQ(reader.menu_labels(item)[4], "Restart to update to 0.14.42");

  ASSERT_TRUE(reader.click_menu(item, 7));
  ASSERT_TRUE(reader.activate(item, 1800, 1040));
  // The tray answers the host first and runs the handlers after.
  std::unique_lock lock(mutex);
  told.wait_for(lock, 5s, [&] { return !chosen.empty() && clicks.size() >= 2; });
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_FALSE(clicks[0].up);
  EXPECT_TRUE(clicks[1].up);
  EXPECT_EQ(clicks[1].button, shell::TrayClick::Button::left);
  EXPECT_EQ(clicks[1].rect, (shell::IconRect{1800, 1040, 0, 0, true}));
}

TEST_F(DesktopTray, WithoutAWatcherThereIsNoIcon) {
  shell::host::HostTray tray(bus.address());
  auto built = tray.build(shell::TrayIconSpec{"dovrik", draw_tray_icon(TrayState::idle, 1.0f), "dovrik", {}, {}, {}});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray host watches on this desktop");
  EXPECT_FALSE(tray.has_icon("dovrik"));
}

// The tray task of the program, seen from the desktop's side.
TEST_F(DesktopTray, RunningActsShowTheWorkingIconAndTitle) {
  testing::TrayWatcher watcher(bus.address());
  if (!watcher.serving()) SKIP_OR_FAIL_UNDER_CI("no status-notifier-watcher");
  testing::TempHome home;
  base::FakeClock clock;
  shell::Services services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
  services.tray = std::make_shared<shell::host::HostTray>(bus.address());
  shell::Builder builder;
  auto app = builder.build(context::AppContext{}, std::move(services), {"dovrik"});
  ASSERT_TRUE(app);
  auto machine = computer::open_computer(home.platform, clock);
  app->manage(machine);
  load_resident_notes(*app);
  auto start = clock.now();
  ASSERT_TRUE(start_resident(*app));
  ASSERT_TRUE(clock.await_deadline(start + kQuietTick));
  TrayReader reader(bus.address());
  auto items = reader.registered();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0].substr(0, items[0].find('/'));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik");
  machine->running_acts = 1;
  clock.advance(kQuietTick);
  ASSERT_TRUE(clock.await_deadline(start + kQuietTick + kPulseTick));
  EXPECT_EQ(reader.tooltip_title(item), "dovrik \u2014 working");
  EXPECT_EQ(reader.pixel(item, 23, 2), (std::array<int, 4>{255, 16, 163, 127}));
  EXPECT_EQ(reader.pixel(item, 23, 8), (std::array<int, 4>{0, 0, 0, 0}));
  app->shutdown();
}

}  // namespace
}  // namespace dovrik::resident
