#pragma once
// The glance window: made in advance, opened and closed by a left click on the tray icon, hidden when it loses
// the focus; and the pages' way to bring the main window up at a surface.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "context/site.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace dovrik::resident {

inline constexpr shell::Size kGlanceSize{380, 540};
inline constexpr auto kRefocusGuard = std::chrono::milliseconds(350);

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The window that shows the page "/glance" of `site`.
shell::WindowSpec glance_window_spec(std::string_view site = context::site_address());
// The window `glance`, made hidden when it is not there yet; none when it cannot be made.
std::shared_ptr<shell::Window> make_glance_window(const shell::App& app);
void on_tray_click(const shell::App& app, const shell::TrayClick& click);
// Moves the window beside the icon, or beside the work area's corner when the tray host gave no place (see
// glance_position); where the window's size is not known it stays where it is.
void place_glance(shell::Window& glance, const std::optional<shell::IconRect>& icon);
void on_glance_window_event(const shell::App& app, shell::Window& glance, shell::WindowEvent event);

// Where the glance window's outer top left corner goes, in physical pixels: centred 6 logical pixels above the
// icon and held to the monitor that holds it; with no icon place, 6 logical pixels in from the bottom right corner
// of the work area. None when the window's size is not known, or neither place is.
std::optional<std::pair<int, int>> glance_position(double scale, const std::optional<shell::IconRect>& icon,
                                                   std::optional<shell::Size> outer,
                                                   std::optional<ScreenRect> monitor,
                                                   std::optional<ScreenRect> work_area);

// Shows the main window, hides the glance window and emits "resident-open"; {"ok": false} for a bad request.
base::Json resident_open(const shell::App& app, const std::string& surface,
                         const std::map<std::string, std::string>& params);

}  // namespace dovrik::resident
