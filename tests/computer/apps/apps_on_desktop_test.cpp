// The app acts against a real desktop: the project's GTK app on an Xvfb of its own with openbox and the
// accessibility bus, driven from the fake server's poll answers through the real poll loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "computer/apps/app_acts.h"
#include "computer/apps/file_dialog.h"
#include "computer/executor/stop_hook.h"
#include "platform/host/text_recognition.h"
#include "computer/executor/loop_fixture.h"
#include "computer/frame/frame_thread.h"
#include "computer/road/app_guards.h"
#include "platform/host/automation.h"
#include "platform/host/frame_overlay.h"
#include "platform/host/programs.h"
#include "platform/host/running_apps.h"
#include "platform/host/window_pictures.h"
#include "support/app_desktop.h"
#include "support/facility.h"
#include "startup/services.h"

namespace dovrik::computer::apps {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::AppDesktop;
using testing::ProbeApp;

const Json* element_named(const Json& read, const std::string& name) {
  for (const auto& e : read["elements"])
    if (e["name"] == name) return &e;
  return nullptr;
}

class AppsOnDesktop : public executor::LoopTest {
 protected:
  void SetUp() override {
    AppDesktop& desktop = AppDesktop::get();
    if (!desktop.missing().empty()) {
      if (testing::under_ci()) FAIL() << desktop.missing();
      GTEST_SKIP() << desktop.missing();
    }
    windows = std::make_shared<platform::host::XcbAppWindows>(desktop.display());
    home.platform.windows = windows;
    home.platform.apps = std::make_shared<platform::host::WindowRunningApps>(
        windows, home.platform.programs, home.platform.installed_apps, &road::is_shell_or_interpreter);
    home.platform.automation = std::make_shared<platform::host::ModuleAutomation>(desktop.display());
    computer = open_computer(home.platform, clock);
    services = startup::make_services(*computer);
    // The probe app comes up in front as if this program had opened it for the agent: a window the member
    // brought forward would start the turn paused.
    services.frame_registry->note_own_activation();
    switch_on(*computer, home.path().string());
  }

  // As `perform`, with the clock keeping pace with real time, so that the act's own bounds (the walk's 20 s, the
  // job's 30 s) hold as they do in the program. Each look lasts at least 20 ms: a minute in all.
  Json perform_in_real_time(const std::string& name, Json arguments) {
    auto last = std::chrono::steady_clock::now();
    return sender.perform_stepping(testing::act_of(name, std::move(arguments)), 3000, [&] {
      auto now = std::chrono::steady_clock::now();
      clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
      last = now;
    });
  }

  std::shared_ptr<platform::host::XcbAppWindows> windows;
};

// The first control named `name` in the app's windows, pressed as the member would press it.
void press_as_member(std::uint32_t pid, const std::string& name) {
  platform::host::ModuleAutomation automation(AppDesktop::get().display());
  auto session = automation.session();
  ASSERT_TRUE(session);
  std::deque<platform::ControlId> queue;
  for (auto w : session->process_elements(pid)) queue.push_back(w);
  while (!queue.empty()) {
    platform::ControlId c = queue.front();
    queue.pop_front();
    if (session->name(c) == name) {
      ASSERT_TRUE(session->press(c));
      return;
    }
    for (auto child : session->children(c)) queue.push_back(child);
  }
  FAIL() << "no " << name;
}

TEST_F(AppsOnDesktop, ReadListsTheButtonsMenusAndAPasswordWithoutItsText) {
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json read = perform("AppRead", {{"app", ProbeApp::name()}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["window"], "Probe notes");
  EXPECT_EQ(read["menus"], Json::parse(R"(["File","Edit"])"));
  const Json* save = element_named(read, "Save");
  ASSERT_NE(save, nullptr) << read;
  EXPECT_EQ((*save)["role"], "Button");
  EXPECT_EQ((*save)["value"], "");
  EXPECT_TRUE((*save)["ref"].is_string());
  const Json* note = element_named(read, "Note");
  ASSERT_NE(note, nullptr) << read;
  EXPECT_EQ((*note)["role"], "TextField");
  EXPECT_EQ((*note)["value"], "first line");
  const Json* password = element_named(read, "Password");
  ASSERT_NE(password, nullptr) << read;
  EXPECT_EQ((*password)["value"], "");
  EXPECT_EQ(read["receipt"], fmt::format("Read {} controls in notepad_probe's window \u201cProbe notes\u201d.",
                                         read["elements"].size()));
}

TEST_F(AppsOnDesktop, PressingSaveClicksItInTheApp) {
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json read = perform("AppRead", {{"app", ProbeApp::name()}});
  const Json* save = element_named(read, "Save");
  ASSERT_NE(save, nullptr) << read;
  Json pressed =
      perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*save)["ref"]}, {"name", "Save"}, {"action", "press"}});
  EXPECT_EQ(pressed["success"], true) << pressed;
  EXPECT_EQ(pressed["receipt"], "Pressed \u201cSave\u201d in notepad_probe.");
  EXPECT_EQ(pressed["record"], Json::parse(R"({"act":"pressed","subject":"Save","changed":true})"));
  EXPECT_TRUE(app.saw("clicked Save"));

  // The control at that ref is no longer the one the agent read: nothing is pressed.
  Json moved =
      perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*save)["ref"]}, {"name", "Open"}, {"action", "press"}});
  EXPECT_EQ(moved["receipt"],
            fmt::format("Nothing done: the control at {} is now \u201cSave\u201d, not \u201cOpen\u201d. "
                        "Read the window again.",
                        (*save)["ref"].get<std::string>()));
  Json typed = perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*element_named(read, "Password"))["ref"]},
                              {"name", "Password"}, {"action", "set"}, {"value", "guess"}});
  EXPECT_EQ(typed["record"]["reason"], "signin");
}

TEST_F(AppsOnDesktop, PayingWaitsForTheMembersSignoffAndThenPressesOnce) {
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json read = perform("AppRead", {{"app", ProbeApp::name()}});
  const Json* pay = element_named(read, "Pay now");
  ASSERT_NE(pay, nullptr) << read;
  Json arguments = {{"app", ProbeApp::name()}, {"ref", (*pay)["ref"]}, {"name", "Pay now"}, {"action", "press"}};
  Json held = perform("AppAct", arguments);
  EXPECT_EQ(held["success"], false);
  EXPECT_EQ(held["error"], "held");
  EXPECT_EQ(held["receipt"], "Pressing \u201cPay now\u201d in notepad_probe waits for the member's approval; nothing "
                             "was pressed.");
  EXPECT_EQ(held["held"]["class"], Json::parse(R"(["pays"])"));
  EXPECT_EQ(held["held"]["drawing"], R"({"class":["pays"],"press":{"kind":"control","label":"Pay now"},)"
                                     R"("site":"notepad_probe","window":"Probe notes"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(app.saw("clicked Pay now", 0ms));

  Json signoff = testing::signoff_of(held, "s-1");
  Json pressed = sender.perform(testing::act_of("AppAct", arguments, signoff));
  EXPECT_EQ(pressed["receipt"], "Pressed \u201cPay now\u201d in notepad_probe.") << pressed;
  EXPECT_TRUE(app.saw("clicked Pay now"));
  Json again = sender.perform(testing::act_of("AppAct", arguments, signoff));
  EXPECT_EQ(again["error"], "held");
  std::this_thread::sleep_for(300ms);
  auto events = app.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "clicked Pay now"), 1);
}

TEST_F(AppsOnDesktop, TheListedAppsShowTheProbeWithItsWindow) {
  ProbeApp app(AppDesktop::get(), {"--title", "Ledger of March"});
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json listed = perform("ComputerApps", Json::object());
  ASSERT_EQ(listed["success"], true) << listed;
  const Json* entry = nullptr;
  for (const auto& e : listed["apps"])
    if (e["name"] == ProbeApp::name()) entry = &e;
  ASSERT_NE(entry, nullptr) << listed;
  EXPECT_EQ((*entry)["files"], Json::parse(R"([{"name":"Ledger of March"}])"));
  EXPECT_EQ(listed["receipt"], "Listed the open apps and the files open in each.");
  ASSERT_TRUE(windows->bring_forward(app.pid()));
  EXPECT_EQ(perform("ComputerApps", Json::object())["front"], ProbeApp::name());
}

// The agent pressed the app's own Show password, read the password and typed over it. Neither the press nor,
// once the member shows it themselves, the reading or the typing happens.
TEST_F(AppsOnDesktop, APasswordStaysTheMembersWhateverTheAppShows) {
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json read = perform("AppRead", {{"app", ProbeApp::name()}});
  const Json* show = element_named(read, "Show password");
  ASSERT_NE(show, nullptr) << read;
  EXPECT_EQ((*show)["role"], "CheckBox");
  EXPECT_EQ((*element_named(read, "Password"))["value"], "");
  Json pressed = perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*show)["ref"]}, {"name", "Show password"},
                                {"action", "press"}});
  EXPECT_EQ(pressed["receipt"], "Nothing was pressed: \u201cShow password\u201d in notepad_probe would show a "
                                "password, and that is the member's own to see. Say so in a line.");
  EXPECT_EQ(pressed["record"]["reason"], "signin");
  EXPECT_FALSE(app.saw("password shown", 300ms));

  press_as_member(app.pid(), "Show password");
  ASSERT_TRUE(app.saw("password shown"));
  Json again = perform("AppRead", {{"app", ProbeApp::name()}});
  const Json* password = element_named(again, "Password");
  ASSERT_NE(password, nullptr) << again;
  EXPECT_EQ((*password)["value"], "") << again;
  Json typed = perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*password)["ref"]}, {"name", "Password"},
                              {"action", "set"}, {"value", "guess"}});
  EXPECT_EQ(typed["record"]["reason"], "signin") << typed;
  EXPECT_FALSE(app.saw("password changed", 300ms));
}

// GTK keeps a menu's items below it whether it is open or not; the menu is opened, read and closed again, and
// the window's controls are pressed by their refs afterwards.
TEST_F(AppsOnDesktop, AMenuIsReadOpenAndClosedAgain) {
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json window = perform("AppRead", {{"app", ProbeApp::name()}});
  const Json* save = element_named(window, "Save");
  ASSERT_NE(save, nullptr) << window;

  Json file = perform_stepping("AppRead", {{"app", ProbeApp::name()}, {"menu", " File "}});
  EXPECT_EQ(file["receipt"], "Read 4 items in notepad_probe's File menu.") << file;
  EXPECT_EQ(file["menu"], "File");
  EXPECT_EQ(file["items"], Json::parse(R"([
    {"ref":"menu:File > New","name":"New","enabled":true,"submenu":false},
    {"ref":"menu:File > Open","name":"Open","enabled":true,"submenu":false},
    {"ref":"menu:File > Recent","name":"Recent","enabled":true,"submenu":true},
    {"ref":"menu:File > Exit","name":"Exit","enabled":true,"submenu":false}])"));
  EXPECT_TRUE(app.saw("menu _File shown"));
  EXPECT_TRUE(app.saw("menu _File hidden"));

  Json recent = perform_stepping("AppRead", {{"app", ProbeApp::name()}, {"menu", "File > Recent"}});
  EXPECT_EQ(recent["receipt"], "Read 2 items in notepad_probe's File > Recent menu.") << recent;
  EXPECT_EQ(recent["items"][1], Json::parse(R"({"ref":"menu:File > Recent > b.txt","name":"b.txt","enabled":true,)"
                                            R"("submenu":false})"));
  EXPECT_TRUE(app.saw("menu _Recent hidden"));
  auto events = app.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "menu _File shown"),
            std::count(events.begin(), events.end(), "menu _File hidden"));

  Json pressed =
      perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*save)["ref"]}, {"name", "Save"}, {"action", "press"}});
  EXPECT_EQ(pressed["receipt"], "Pressed \u201cSave\u201d in notepad_probe.") << pressed;
  EXPECT_TRUE(app.saw("clicked Save"));
  Json item = perform_stepping("AppAct", {{"app", ProbeApp::name()}, {"ref", "menu:File > New"}, {"name", "New"},
                                      {"action", "press"}});
  EXPECT_EQ(item["receipt"], "Pressed \u201cNew\u201d in notepad_probe.") << item;
  EXPECT_TRUE(app.saw("menu _New"));
}

// The process's default main loop, run on a thread of its own all along, as the shell's window thread runs it.
class DefaultLoop {
 public:
  DefaultLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~DefaultLoop() {
    while (!g_main_loop_is_running(loop_)) std::this_thread::sleep_for(1ms);
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// A window of hundreds of controls answers as a small one does, its first 150 controls, while the program's
// window thread runs the default main loop beside the job.
TEST_F(AppsOnDesktop, AWindowOfFiveHundredControlsIsRead) {
  DefaultLoop window_thread;
  ProbeApp app(AppDesktop::get(), {"--buttons", "500"});
  ASSERT_TRUE(app.ready());
  pair();
  start();
  Json read = perform_in_real_time("AppRead", {{"app", ProbeApp::name()}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["elements"].size(), 150u);
  EXPECT_NE(element_named(read, "Item 0"), nullptr);
  const Json* item = element_named(read, "Item 100");
  ASSERT_NE(item, nullptr);
  Json pressed =
      perform("AppAct", {{"app", ProbeApp::name()}, {"ref", (*item)["ref"]}, {"name", "Item 100"}, {"action", "press"}});
  EXPECT_EQ(pressed["receipt"], "Pressed \u201cItem 100\u201d in notepad_probe.") << pressed;
  EXPECT_TRUE(app.saw("clicked Item 100"));
}

TEST_F(AppsOnDesktop, QuitAsksTheAppToCloseAndReportsOneThatAsksAboutSaving) {
  pair();
  start();
  // The act tests the windows every 200 ms of the clock, for 10 s.
  auto quit_reply = [&](const std::string& call_id) {
    testing::queue_act(server,
                       testing::with_call_id(testing::act_of("ComputerQuit", {{"app", ProbeApp::name()}}), call_id));
    auto reply = testing::await_act_reply_stepping(server, call_id, 400, [&] { clock.advance(200ms); });
    return reply ? (*reply)["result"] : Json();
  };
  {
    ProbeApp app(AppDesktop::get());
    ASSERT_TRUE(app.ready());
    Json quit = quit_reply("quit-closing");
    EXPECT_EQ(quit["success"], true) << quit;
    EXPECT_EQ(quit["receipt"], "Quit notepad_probe, by its own close. Opened again, it reopens what it keeps.");
    EXPECT_EQ(quit["record"], Json::parse(R"({"act":"quit","subject":"notepad_probe","changed":true})"));
    EXPECT_TRUE(app.saw("asked to close"));
    EXPECT_TRUE(app.ended(10s));
  }
  ProbeApp asking(AppDesktop::get(), {"--ask-on-close"});
  ASSERT_TRUE(asking.ready());
  Json refused = quit_reply("quit-asking");
  EXPECT_TRUE(asking.saw("asked to close"));
  EXPECT_EQ(refused["record"], Json::parse(R"({"act":"refused","subject":"notepad_probe","changed":false,)"
                                           R"("reason":"unsaved"})"));
  EXPECT_FALSE(asking.ended(0ms));

  Json own = perform("ComputerQuit", {{"app", " DOVRIK "}});
  EXPECT_EQ(own["receipt"], "DOVRIK is never quit by the agent.");
  EXPECT_EQ(own["record"]["reason"], "never");
}


TEST_F(AppsOnDesktop, RunningAppsAreNamedByTheirDesktopEntryAndBroughtForward) {
  home.write(".local/share/applications/probe-pad.desktop",
             "[Desktop Entry]\nType=Application\nName=Probe Pad\nExec=" + ProbeApp::program() + " %F\n");
  ProbeApp first(AppDesktop::get(), {"--title", "First"});
  ProbeApp second(AppDesktop::get(), {"--title", "Second"});
  ASSERT_TRUE(first.ready() && second.ready());
  std::vector<platform::RunningApp> apps = road::running_apps(*computer);
  auto find = [&](std::uint32_t pid) {
    return std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == pid; });
  };
  ASSERT_NE(find(first.pid()), apps.end());
  EXPECT_EQ(find(first.pid())->name, "Probe Pad");
  EXPECT_EQ(find(first.pid())->process_name, "notepad_probe");
  EXPECT_EQ(find(first.pid())->names, (std::vector<std::string>{"Probe Pad", "notepad_probe"}));
  EXPECT_EQ(find(first.pid())->category, "");

  ASSERT_TRUE(windows->bring_forward(first.pid()));
  apps = road::running_apps(*computer);
  EXPECT_TRUE(find(first.pid())->front);
  EXPECT_FALSE(find(second.pid())->front);
  EXPECT_EQ(platform::main_window_of(*windows, second.pid())->title, "Second");
}

// The member's click on the app, as the window manager takes it: the app comes in front by their hand.
void click_into(const std::string& display, std::uint32_t pid) {
  auto place = testing::window_place(display, pid);
  ASSERT_TRUE(place);
  testing::click_at(display, (place->left + place->right) / 2, place->top + 60);
}

// The pill's run of its own colour on the row through its middle: its left and right end, once it stands
// centred on the window (a new picture shows for a moment where the narrower one stood).
std::optional<std::pair<int, int>> pill_ends(const testing::Screen& screen, const testing::Place& app) {
  int y = app.bottom - 14 - 15;
  std::optional<std::pair<int, int>> ends;
  for (int x = app.left + 20; x < app.right - 20; ++x) {
    if (screen.at(x, y) != 0xDE5A2B) continue;
    if (!ends) ends = std::pair{x, x};
    ends->second = x;
  }
  if (ends && ends->first != app.left + (app.right - app.left - (ends->second - ends->first + 1)) / 2) return {};
  return ends;
}

// The overlay under test, telling which app its thread last reported in front: the frame reads the window in
// front when told of a change, so a member's quick switch and return would read as one app.
class FrontTellingOverlay final : public platform::FrameOverlay {
 public:
  explicit FrontTellingOverlay(platform::FrameOverlay& overlay) : overlay_(overlay) {}
  bool start(Hooks hooks) override {
    hooks.foreground = [this, told = std::move(hooks.foreground)](std::uint32_t pid) {
      told(pid);
      front = pid;
    };
    return overlay_.start(std::move(hooks));
  }
  void wake() override { overlay_.wake(); }
  void close_all() override { overlay_.close_all(); }
  std::uint64_t paints() const override { return overlay_.paints(); }
  std::uint64_t drawings() const override { return overlay_.drawings(); }

  std::atomic<std::uint32_t> front{0};

 private:
  platform::FrameOverlay& overlay_;
};

std::string words_in(const testing::Screen& screen, int left, int top, int right, int bottom) {
  // Four times larger, so that the recogniser reads letters twelve pixels high.
  constexpr int kZoom = 4;
  platform::Image image;
  image.width = static_cast<std::uint32_t>((right - left) * kZoom);
  image.height = static_cast<std::uint32_t>((bottom - top) * kZoom);
  for (int y = 0; y < static_cast<int>(image.height); ++y)
    for (int x = 0; x < static_cast<int>(image.width); ++x) {
      std::uint32_t p = screen.at(left + x / kZoom, top + y / kZoom);
      image.pixels.insert(image.pixels.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255});
    }
  platform::host::TesseractRecognition recognition(std::vector<std::string>{"en-US"});
  auto found = recognition.recognise(image);
  std::string words;
  if (found)
    for (const auto& line : found->lines) words += line.text + "\n";
  return words;
}

// Of two apps of one name the working note finds the topmost (the running apps' order), so the one the frame
// should go around is started last and stands in front.
TEST_F(AppsOnDesktop, TheFrameGoesAroundTheAppAndTheMembersHandsReachTheRegistry) {
  const std::string& display = AppDesktop::get().display();
  ProbeApp other(AppDesktop::get(), {"--title", "Other"});
  ProbeApp app(AppDesktop::get());
  ASSERT_TRUE(app.ready() && other.ready());
  platform::host::XcbFrameOverlay drawn_overlay(display, windows);
  FrontTellingOverlay overlay(drawn_overlay);
  executor::StopHook hook;
  executor::install_stop_hook(hook, runtime, "0.14.41", computer,
                              [&] { ASSERT_TRUE(frame::start_frame_thread(*services.frame_registry, overlay)); });
  services.frame_registry->set_stop_hook([&hook](std::string nonce) { hook.call(std::move(nonce)); });
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  server.queue_poll(
      answer(R"({"acts":[],"live":["N"],"working":[{"nonce":"N","app":"notepad_probe","by":"  Ada  Lovelace "}]})"));
  auto place = testing::window_place(display, app.pid());
  ASSERT_TRUE(place);

  testing::Screen screen;
  std::optional<std::pair<int, int>> pill;
  ASSERT_TRUE(eventually([&] {
    screen = testing::grab_screen(display);
    pill = pill_ends(screen, *place);
    return pill.has_value();
  }));
  // The line runs along the window's edge, in the frame's colour, and the pill names the agent.
  EXPECT_EQ(screen.at(place->left + 1, (place->top + place->bottom) / 2), 0xDE5A2Bu);
  EXPECT_EQ(screen.at(place->right - 2, (place->top + place->bottom) / 2), 0xDE5A2Bu);
  EXPECT_NE(words_in(screen, pill->first, place->bottom - 44, pill->second + 1, place->bottom - 14)
                .find("Ada Lovelace is working here"),
            std::string::npos);

  // Nothing changes, so nothing is drawn again, however often the frame follows the window.
  std::uint64_t drawn = overlay.drawings(), painted = overlay.paints();
  ASSERT_TRUE(eventually([&] { return overlay.paints() >= painted + 3; }));
  EXPECT_EQ(overlay.drawings(), drawn);

  // The member takes the app over, long after this program last brought an app forward: they go to the other
  // app and come back. An act of that turn waits, then is refused, and the poll tells whose it is.
  clock.advance(frame::FrameRegistry::kOwnActivation + 1s);
  click_into(display, other.pid());
  ASSERT_TRUE(eventually([&] { return overlay.front == other.pid(); }));
  EXPECT_TRUE(services.frame_registry->working_processes().empty());
  click_into(display, app.pid());
  ASSERT_TRUE(eventually([&] { return !services.frame_registry->working_processes().empty(); }));
  testing::queue_act(server, Json{{"call_id", "held"}, {"nonce", "N"}, {"name", "AppRead"},
                                  {"arguments", {{"app", ProbeApp::name()}}}});
  ASSERT_TRUE(eventually([&] { return clock.waiting() >= 2; }));
  ASSERT_TRUE(clock.await_deadline(clock.now() + frame::FrameRegistry::kPausedWait));
  clock.advance(frame::FrameRegistry::kPausedWait);
  auto refused = testing::await_act_reply(server, "held");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["result"]["record"]["reason"], "paused");
  EXPECT_TRUE(eventually([&] {
    for (const auto& poll : polls())
      if (poll.query.find("&holding=notepad_probe&") != std::string::npos) return true;
    return false;
  }));

  // The paused pill offers Continue and then Stop; Stop tells the server to stop the turn.
  ASSERT_TRUE(eventually([&] {
    screen = testing::grab_screen(display);
    auto now = pill_ends(screen, *place);
    if (!now || now->second - now->first <= pill->second - pill->first) return false;
    pill = now;
    return true;
  }));
  std::string paused = words_in(screen, pill->first, place->bottom - 44, pill->second + 1, place->bottom - 14);
  EXPECT_NE(paused.find("Continue"), std::string::npos) << paused;
  testing::click_at(display, pill->second - 25, place->bottom - 14 - 15);
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/stop", 1));
  Json stop_note = base::Json::parse(server.requests_to("POST", "/api/executor/stop")[0].body);
  EXPECT_EQ(stop_note, (Json{{"nonce", "N"}}));
  EXPECT_TRUE(eventually([&] { return services.frame_registry->session_count() == 0; }));
}

// xterm runs a shell, so the agent never acts in it; its turn's frame still stands around it. Whatever keeps a
// frame from being drawn is logged, once: a note for an app that is not open, an app minimised by the member.
TEST_F(AppsOnDesktop, TheFrameStandsAroundXtermAndWhatKeepsAFrameAwayIsLoggedOnce) {
  const std::string& display = AppDesktop::get().display();
  auto program = platform::host::find_on_path("xterm");
  if (!program) {
    if (testing::under_ci()) FAIL() << "no xterm here";
    GTEST_SKIP() << "no xterm here";
  }
  home.write(".local/share/applications/debian-xterm.desktop",
             "[Desktop Entry]\nType=Application\nName=XTerm\nExec=" + program->string() + "\n");
  testing::DesktopProcess xterm({"xterm", "-title", "shell"}, AppDesktop::get().environment());
  ASSERT_TRUE(eventually([&] {
    for (const auto& app : road::running_apps(*computer))
      if (app.pid == static_cast<std::uint32_t>(xterm.pid())) return app.name == "XTerm";
    return false;
  }));
  std::mutex log_mutex;
  std::vector<std::string> logged;
  services.frame_registry->set_log([&](std::string_view line) {
    std::lock_guard lock(log_mutex);
    logged.emplace_back(line);
  });
  auto log_lines = [&] {
    std::lock_guard lock(log_mutex);
    return logged;
  };
  platform::host::XcbFrameOverlay overlay(display, windows);
  ASSERT_TRUE(frame::start_frame_thread(*services.frame_registry, overlay));
  pair();
  start();
  ASSERT_TRUE(await_polls(1));
  const char* notes = R"({"acts":[],"live":["X","G"],"working":[{"nonce":"X","app":"XTerm","by":"Ada"},)"
                      R"({"nonce":"G","app":"Ghost Writer","by":"Ada"}]})";
  for (int i = 0; i < 3; ++i) server.queue_poll(answer(notes));
  ASSERT_TRUE(await_polls(4));
  auto place = testing::window_place(display, static_cast<std::uint32_t>(xterm.pid()));
  ASSERT_TRUE(place);
  ASSERT_TRUE(eventually([&] { return pill_ends(testing::grab_screen(display), *place).has_value(); }));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"no working frame: no open app with a window goes by Ghost Writer"}));

  testing::minimise(display, static_cast<std::uint32_t>(xterm.pid()));
  std::string minimised =
      fmt::format("no working frame: the window of process {} is minimised or not shown", xterm.pid());
  ASSERT_TRUE(eventually([&] {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), minimised) != lines.end();
  }));
  std::uint64_t painted = overlay.paints();
  ASSERT_TRUE(eventually([&] { return overlay.paints() >= painted + 3; }));
  EXPECT_EQ(log_lines().size(), 2u) << "each reason once";
}

// GTK's own open-file chooser keeps its location field hidden: the shortcut shows it, and Open takes the path.
TEST(FileDialogOnDesktop, GtksOpenFileChooserTakesThePath) {
  AppDesktop& desktop = AppDesktop::get();
  if (!desktop.missing().empty()) {
    if (testing::under_ci()) FAIL() << desktop.missing();
    GTEST_SKIP() << desktop.missing();
  }
  ProbeApp app(desktop);
  ASSERT_TRUE(app.ready());
  std::filesystem::path manifest = std::filesystem::temp_directory_path() / fmt::format("manifest-{}.json", app.pid());
  std::ofstream(manifest) << "{}\n";
  base::FakeClock clock;
  platform::host::ModuleAutomation automation(desktop.display());
  auto filled = std::async(std::launch::async, [&]() -> std::optional<std::string> {
    auto session = automation.session();
    if (!session) return "no session";
    // File, then Open, as the member would choose them.
    std::deque<platform::ControlId> queue;
    for (auto w : session->process_elements(app.pid())) queue.push_back(w);
    while (!queue.empty()) {
      platform::ControlId c = queue.front();
      queue.pop_front();
      if (session->kind(c) == platform::ControlKind::menu_item && session->name(c) == "Open") {
        session->press(c);
        break;
      }
      for (auto child : session->children(c)) queue.push_back(child);
    }
    return fill_file_dialog(*session, clock, app.pid(), manifest.string(), 30s);
  });
  // The app answers in real time: the fill's waits pass on the fake clock at the pace of the real one.
  while (filled.wait_for(50ms) != std::future_status::ready)
    if (clock.waiting() > 0) clock.advance(50ms);
  EXPECT_EQ(filled.get(), std::nullopt);
  EXPECT_TRUE(app.saw("opened " + manifest.string()));
  std::filesystem::remove(manifest);
}

}  // namespace
}  // namespace dovrik::computer::apps
