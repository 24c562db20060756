#pragma once
// A desktop for the tests of other apps' windows and controls: an Xvfb of its own, the openbox window manager,
// a session bus and the accessibility bus on it, made once for the test program (libatspi connects once) and
// ended by process id at its end. This process's DISPLAY and DBUS_SESSION_BUS_ADDRESS point at it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

// A program started with the desktop's environment, ended with SIGTERM by its process id when dropped.
class DesktopProcess {
 public:
  DesktopProcess(std::vector<std::string> args, const std::vector<std::string>& environment);
  ~DesktopProcess();
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Whether it has ended, reaped here; waits at most `limit` in real time.
  bool ended(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class AppDesktop {
 public:
  // The one desktop of this test program; made at the first call.
  static AppDesktop& get();
  // Empty when everything runs; else what is missing.
  const std::string& missing() const { return missing_; }
  const std::string& display() const { return display_; }
  // The environment of programs started on it.
  const std::vector<std::string>& environment() const { return environment_; }

  ~AppDesktop();

 private:
  AppDesktop();
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string display_;
  std::string missing_;
  std::vector<std::string> environment_;
};

// The project's small GTK app on the desktop: "Save", "Pay now", a text field "Note", a password field
// "Password", menus File and Edit. What happens to it is written to its events file.
class ProbeApp {
 public:
  // Waits until its window is listed and its controls are on the accessibility bus.
  explicit ProbeApp(const AppDesktop& desktop, std::vector<std::string> extra = {});
  ~ProbeApp();
  bool ready() const { return ready_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process_->pid()); }
  // The process's name as the running apps list it.
  static std::string name() { return "notepad_probe"; }
  static std::string program();
  std::vector<std::string> events() const;
  // Waits (in real time, at most `limit`) until `line` is among its events.
  bool saw(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool ended(std::chrono::milliseconds limit) { return process_->ended(limit); }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<DesktopProcess> process_;
  bool ready_ = false;
};

// Asks the window manager to minimise the first listed window of `pid`, as the member would.
void minimise(const std::string& display, std::uint32_t pid);

// Presses and releases the first mouse button at (x, y) of the screen, as the member would.
void click_at(const std::string& display, int x, int y);

// What the screen shows: 0xRRGGBB per pixel, top row first.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Screen grab_screen(const std::string& display);

// The place of the window manager's frame around the first listed window of `pid`, in screen pixels.
struct Place {
  int left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<Place> window_place(const std::string& display, std::uint32_t pid);

// What the first listed window of `pid` asks of the window manager: the names of its _NET_WM_STATE atoms, and
// whether its Motif hints ask for no frame and title bar.
struct WindowHints {
  std::vector<std::string> states;
  bool undecorated = false;
};
std::optional<WindowHints> window_hints(const std::string& display, std::uint32_t pid);

}  // namespace dovrik::testing
