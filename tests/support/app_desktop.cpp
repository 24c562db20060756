/*
 * Brings up one X desktop for the whole test program and gives the means to run an app on it, look
 * at its windows and act on them. The display, session bus, window manager and accessibility
 * launcher start in that order, and the first one missing ends the setup with a reason. A ProbeApp
 * runs with the resulting environment and counts as ready once its window and controls can be
 * seen. The window functions each open a short X connection of their own and find the app's window
 * by process id in the window manager's list.
 */
#include "support/app_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/host/automation.h"
#include "support/program_process.h"
#include "support/session_bus.h"
#include "support/x_display.h"

namespace dovrik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `ready` in real time, briefly, at most `limit`.
template <class F>
bool within(std::chrono::milliseconds limit, F ready) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the clock is read, so a limit of zero still gets one look.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool window_manager_runs(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool runs = false;
  // xcb_connect gives back an object even when it fails, so the error has to be asked for, and the
  // object is released with xcb_disconnect either way.
  if (!xcb_connection_has_error(c)) {
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // The atom is looked up without being created, so none means that nothing on this display has
    // named it yet.
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      // A running manager keeps one window id in this property of the root window, which is 32
      // bits or 4 bytes.
      runs = reply != nullptr && xcb_get_property_value_length(reply) == 4;
      std::free(reply);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return runs;
}

}  // namespace

DesktopProcess::DesktopProcess(std::vector<std::string> args, const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Spawning wants arrays of writable C strings ending in a null pointer. They point into `args`
  // and `env_text`, which therefore have to outlive the call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // On failure the id stays at -1, which makes `ended` answer true and the destructor do nothing.
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool DesktopProcess::ended(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return true;
  return within(limit, [&] {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the process still runs. A process can be reaped only
    // once, so the result is remembered.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  });
}

DesktopProcess::~DesktopProcess() {
  // After reaping, the system may give the id to another process, which must not get the signal.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Members are destroyed from the last to the first, so the accessibility launcher and the window
// manager end before the bus, and the display goes last.
struct AppDesktop::Parts {
  XDisplay x;
  std::unique_ptr<SessionBus> bus;
  std::unique_ptr<DesktopProcess> window_manager;
  std::unique_ptr<DesktopProcess> accessibility;
};

AppDesktop& AppDesktop::get() {
  // Built on the first call and destroyed when the test program exits, which ends the processes it
  // started.
  static AppDesktop desktop;
  return desktop;
}

AppDesktop::AppDesktop() : parts_(std::make_unique<Parts>()) {
  display_ = parts_->x.name();
  if (display_.empty()) {
    missing_ = "no Xvfb here";
    return;
  }
  parts_->bus = std::make_unique<SessionBus>();
  if (parts_->bus->address().empty()) {
    missing_ = "no dbus-daemon here";
    return;
  }
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  // Started programs get this list alone, not the environment of this process. GDK_BACKEND keeps
  // GTK apps on X11 even when the tests run inside a Wayland session. The display and bus are then
  // set for this process too, because libraries loaded in it read them from there.
  environment_ = {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + parts_->bus->address(),
                  std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                  std::string("HOME=") + (home != nullptr ? home : "/tmp"), "GDK_BACKEND=x11", "LANG=C.UTF-8"};
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", parts_->bus->address().c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("NO_AT_BRIDGE");

  parts_->window_manager =
      std::make_unique<DesktopProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, environment_);
  // A process id only shows that the program was launched; windows are managed and listed only
  // after it has announced itself on the display.
  if (parts_->window_manager->pid() <= 0 || !within(10s, [&] { return window_manager_runs(display_); })) {
    missing_ = "no openbox here";
    return;
  }
  const char* launcher = "/usr/libexec/at-spi-bus-launcher";
  if (::access(launcher, X_OK) != 0) {
    missing_ = "no at-spi-bus-launcher here";
    return;
  }
  parts_->accessibility = std::make_unique<DesktopProcess>(
      std::vector<std::string>{launcher, "--launch-immediately"}, environment_);
  if (parts_->accessibility->pid() <= 0) missing_ = "the accessibility bus did not start";
}

// Defaulted here and not in the header, because `Parts` has to be a complete type where its
// unique_ptr is destroyed.
AppDesktop::~AppDesktop() = default;

ProbeApp::ProbeApp(const AppDesktop& desktop, std::vector<std::string> extra) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array. If it fails,
  // `process_` stays null, so `ready` has to be checked before `pid` or `ended` is called.
  char pattern[] = "/tmp/probe-app-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  folder_ = pattern;
  std::vector<std::string> args{NOTEPAD_PROBE, "--events", (folder_ / "events").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  process_ = std::make_unique<DesktopProcess>(std::move(args), desktop.environment());
  ready_ = process_->pid() > 0 && saw("ready", 15s);
  if (!ready_) return;
  // Its window is mapped and managed, and its controls reach the accessibility bus, a moment after; on a busy
  // machine a longer one.
  platform::host::ModuleAutomation automation(desktop.display());
  ready_ = eventually(
      [&] {
        if (!window_place(desktop.display(), pid())) return false;
        auto session = automation.session();
        return session && !session->process_elements(pid()).empty();
      },
      15s);
}

ProbeApp::~ProbeApp() {
  // Ends the app and waits for it first, so that it cannot write events into a folder being
  // removed. The error code keeps a failed removal from throwing out of the destructor.
  process_.reset();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// Reads the whole file afresh on every call; a file that is not there yet gives an empty list.
std::vector<std::string> ProbeApp::events() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ / "events");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ProbeApp::saw(const std::string& line, std::chrono::milliseconds limit) const {
  return within(limit, [&] {
    auto lines = events();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  });
}

std::string ProbeApp::program() { return NOTEPAD_PROBE; }

Screen grab_screen(const std::string& display) {
  // Stays at 0 by 0 with no pixels when the display or the image cannot be had, so check the size
  // before calling `at`.
  Screen screen;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u),
        nullptr);
    if (image != nullptr) {
      screen.width = s->width_in_pixels;
      screen.height = s->height_in_pixels;
      // Reads each pixel as 32 bits with no padding between rows, so the root window's image has
      // to be stored that way.
      const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
      screen.pixels.assign(data, data + static_cast<std::size_t>(screen.width) * screen.height);
      // The top byte is not part of the colour: 0xFF336699 becomes 0x336699, so pixels compare
      // equal to plain colour values.
      for (auto& p : screen.pixels) p &= 0xFFFFFF;
      std::free(image);
    }
  }
  xcb_disconnect(c);
  return screen;
}

namespace {

// Does not create the atom. An unknown name gives XCB_ATOM_NONE, for which `cardinals` then finds
// no values.
xcb_atom_t atom_named(xcb_connection_t* c, const char* name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// The 32-bit values of a window's property; empty when it has none.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  // The length is counted in 32-bit units, so at most 1024 values are read and the rest of a
  // longer property is cut off.
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
  if (reply != nullptr && reply->format == 32) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The reply's length is in bytes here: 12 bytes make 3 values.
    values.assign(v, v + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

// The first window of `pid` that the window manager lists, with `look` run on it; false when there is none.
template <class Look>
bool with_first_listed_window(const std::string& display, std::uint32_t pid, Look look) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool found = false;
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (std::uint32_t window : cardinals(c, root, atom_named(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
      auto owner = cardinals(c, window, atom_named(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
      // A window that does not state its process id gives an empty list and is passed over.
      if (owner.size() != 1 || owner[0] != pid) continue;
      // Runs while the connection is open; `look` must not keep `c` for later, since it is closed
      // below.
      look(c, root, window);
      found = true;
      break;
    }
  }
  xcb_disconnect(c);
  return found;
}

}  // namespace

void minimise(const std::string& display, std::uint32_t pid) {
  with_first_listed_window(display, pid, [&](xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom_named(c, "WM_CHANGE_STATE");
    event.data.data32[0] = 3;  // IconicState
    // Goes to the root window with the masks a window manager listens under, so the manager
    // receives the request rather than the app.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Requests wait in a buffer, and disconnecting does not send them. Asking for any reply pushes
    // them out and waits until the server has handled them; the manager may still act a little
    // later.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  });
}

std::optional<Place> window_place(const std::string& display, std::uint32_t pid) {
  std::optional<Place> place;
  with_first_listed_window(display, pid, [&](xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    // Up to the window the manager framed it in.
    xcb_window_t top = window;
    // For a window inside a frame, the first turn moves `top` to the frame, and the second finds
    // the root as parent and stops. The bound of 16 ends the climb in any case, and a failed query
    // keeps the last window reached.
    for (int depth = 0; depth < 16; ++depth) {
      auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
      bool at_root = tree == nullptr || tree->parent == root;
      if (!at_root) top = tree->parent;
      std::free(tree);
      if (at_root) break;
    }
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    // The frame's parent is the root, so x and y are already screen positions. Width leaves out
    // the border: x 100, width 400 and border 1 give a right edge of 502, the first column past
    // the frame.
    if (g != nullptr)
      place = Place{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    std::free(g);
  });
  return place;
}

std::optional<WindowHints> window_hints(const std::string& display, std::uint32_t pid) {
  std::optional<WindowHints> hints;
  with_first_listed_window(display, pid, [&](xcb_connection_t* c, xcb_window_t, xcb_window_t window) {
    WindowHints h;
    for (std::uint32_t state : cardinals(c, window, atom_named(c, "_NET_WM_STATE"), XCB_ATOM_ATOM)) {
      auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, state), nullptr);
      // The name in the reply is not null-terminated, so its length has to be passed along.
      if (name != nullptr) h.states.emplace_back(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
      std::free(name);
    }
    // Motif hints: flags, functions, decorations, input mode, status; flag 2 says the decorations are given.
    xcb_atom_t motif = atom_named(c, "_MOTIF_WM_HINTS");
    auto values = cardinals(c, window, motif, motif);
    // The size is checked before the values are indexed. Values 2, 0, 0 mean undecorated; 2, 0, 1
    // do not, and with flag 2 unset the third value is ignored.
    h.undecorated = values.size() >= 3 && (values[0] & 2) != 0 && values[2] == 0;
    hints = std::move(h);
  });
  return hints;
}

void click_at(const std::string& display, int x, int y) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The pointer is moved first because the press and release carry no position of their own and
  // land wherever it is.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // Waits for a reply so that the buffered input reaches the server before the connection closes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

}  // namespace dovrik::testing
