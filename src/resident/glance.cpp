/*
 * Builds, places, shows and hides the small window that belongs to the tray icon. A left click
 * hides it when it is visible, or else places and shows it, with a task building it first if it is
 * missing; a double click brings up the main window instead. Losing the focus hides it and notes
 * the time under glance_lock, and the click handler reads that time so that one click does not
 * close and reopen the window. The position is worked out in glance_position from plain numbers,
 * without touching a window.
 */
#include "resident/glance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "context/site.h"
#include "links/links.h"
#include "resident/resident.h"

namespace dovrik::resident {
namespace {

// The value is clamped before the cast, because casting a double outside the range of int is
// undefined. NaN is taken out first, as it would pass through the clamp unchanged.
int whole_pixel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

void place_show_and_focus(shell::Window& glance, const std::optional<shell::IconRect>& icon) {
  place_glance(glance, icon);
  (void)glance.show();
  (void)glance.set_focus();
}

ScreenRect screen_rect(const shell::PhysicalRect& area) {
  return ScreenRect{static_cast<double>(area.position.x), static_cast<double>(area.position.y),
                    static_cast<double>(area.size.width), static_cast<double>(area.size.height)};
}

}  // namespace

shell::WindowSpec glance_window_spec(std::string_view site) {
  shell::WindowSpec plan;
  plan.label = "glance";
  // The start page, as in the main window: the member sees the program's own offline page, not the web view's.
  shell::open_through_start_page(plan, std::string(site) + "/glance");
  plan.title = "dovrik";
  plan.inner_size = kGlanceSize;
  // Made hidden, so that place_show_and_focus can move it before it is seen.
  plan.visible = false;
  plan.decorated = false;
  plan.resizable = false;
  plan.always_on_top = true;
  plan.in_taskbar = false;
  plan.on_new_window = links::open_link_outside;
  return plan;
}

std::shared_ptr<shell::Window> make_glance_window(const shell::App& app) {
  // A window already there is returned as it is, so the event handler below is not added to it
  // twice.
  if (auto glance = app.window("glance")) return glance;
  auto built = app.build_window(glance_window_spec());
  if (!built) return nullptr;
  // The handler holds the core weakly and so does not keep it alive; once the core is gone, events
  // are dropped.
  std::weak_ptr<shell::AppCore> weak = app.core();
  (*built)->on_event([weak](shell::Window& window, shell::WindowEvent event) {
    if (auto core = weak.lock()) on_glance_window_event(shell::App(core), window, event);
  });
  return *built;
}

void on_tray_click(const shell::App& app, const shell::TrayClick& click) {
  using Kind = shell::TrayClick::Kind;
  if (click.button != shell::TrayClick::Button::left) return;
  auto me = app.state<Resident>();
  if (!me) return;
  if (click.kind == Kind::double_click) {
    // The release that ends a double click can arrive after it as a plain click. With press,
    // release, double click, release, the last release finds this flag set, clears it and does
    // nothing more; without it the glance window would open over the main one. A new press clears
    // a flag left over.
    me->double_click_seen = true;
    // The first click of the pair may already have opened the glance window.
    if (auto glance = app.window("glance")) (void)glance->hide();
    show_main_window(app);
    return;
  }
  if (click.kind != Kind::click) return;
  if (!click.up) {
    me->double_click_seen = false;
    return;
  }
  if (std::exchange(me->double_click_seen, false)) return;
  auto glance = app.window("glance");
  if (!glance) {
    // The click runs on the event loop, which building a window waits for: a task builds it.
    app.runtime().spawn([app, icon = click.rect](std::stop_token) {
      if (auto made = make_glance_window(app)) place_show_and_focus(*made, icon);
    });
    return;
  }
  if (glance->is_visible()) {
    (void)glance->hide();
    return;
  }
  {
    // With the guard of 350 ms, a window hidden 120 ms ago stays closed, and one hidden 400 ms ago
    // opens again.
    std::lock_guard lock(me->glance_lock);
    // The window hid itself a moment ago because this very click took its focus.
    if (me->glance_hidden_at && app.clock().now() - *me->glance_hidden_at < kRefocusGuard) return;
  }
  place_show_and_focus(*glance, click.rect);
}

void place_glance(shell::Window& glance, const std::optional<shell::IconRect>& icon) {
  auto screen = glance.current_monitor();
  const double scale = screen && *screen ? (*screen)->scale : 1.0;
  // The window has no frame, so its outer size is its inner one.
  auto size = glance.inner_size_now();
  std::optional<shell::Size> outer;
  if (size) outer = shell::Size{static_cast<double>(size->width), static_cast<double>(size->height)};
  std::optional<ScreenRect> monitor, work_area;
  if (icon) {
    // The monitor is looked up in physical pixels, so a logical place is scaled first: at scale
    // 1.5 an icon at x 800 is looked up at 1200.
    const double f = icon->physical ? 1.0 : scale;
    auto holding = glance.monitor_at({whole_pixel(icon->x * f), whole_pixel(icon->y * f)});
    if (holding && *holding) monitor = screen_rect({(*holding)->position, (*holding)->size});
  } else if (auto area = glance.work_area(); area && *area) {
    work_area = screen_rect(**area);
  }
  if (auto at = glance_position(scale, icon, outer, monitor, work_area))
    (void)glance.set_outer_position({at->first, at->second});
}

void on_glance_window_event(const shell::App& app, shell::Window& glance, shell::WindowEvent event) {
  // A focus loss after the window was hidden by other code leaves no time behind, so it cannot
  // make the next click be ignored.
  if (event != shell::WindowEvent::unfocused || !glance.is_visible()) return;
  (void)glance.hide();
  auto me = app.state<Resident>();
  if (!me) return;
  std::lock_guard lock(me->glance_lock);
  me->glance_hidden_at = app.clock().now();
}

std::optional<std::pair<int, int>> glance_position(double scale, const std::optional<shell::IconRect>& icon,
                                                   std::optional<shell::Size> outer,
                                                   std::optional<ScreenRect> monitor,
                                                   std::optional<ScreenRect> work_area) {
  if (!outer) return std::nullopt;
  double s = scale > 0 ? scale : 1.0;
  double w_out = outer->width, h_out = outer->height;
  double m = 6 * s;
  double x = 0, y = 0;
  if (icon) {
    double f = icon->physical ? 1.0 : s;
    double xi = icon->x * f, yi = icon->y * f, wi = icon->width * f;
    // At scale 1 with a 380 by 540 window, an icon at (1800, 1040) and 24 wide gives x = 1800 + 12
    // - 190 = 1622 and y = 1040 - 540 - 6 = 494. On a 1920 by 1080 monitor at the origin, x is
    // then held to 1920 - 380 - 6 = 1534.
    x = xi + 0.5 * wi - 0.5 * w_out;
    y = yi - h_out - m;
    if (monitor) {
      // The inner maximum on the right keeps the upper bound from falling below the lower one when
      // the window is larger than the monitor; its top left corner then stays one margin inside.
      x = std::min(std::max(x, monitor->x + m), std::max(monitor->x + monitor->width - w_out - m, monitor->x + m));
      y = std::min(std::max(y, monitor->y + m), std::max(monitor->y + monitor->height - h_out - m, monitor->y + m));
    }
  } else if (work_area) {
    x = work_area->x + work_area->width - w_out - m;
    y = work_area->y + work_area->height - h_out - m;
  } else {
    return std::nullopt;
  }
  return std::pair{whole_pixel(x), whole_pixel(y)};
}

base::Json resident_open(const shell::App& app, const std::string& surface,
                         const std::map<std::string, std::string>& params) {
  // Both checks come before any window is touched, so a refused request changes nothing on the
  // screen.
  if (!ascii_word(surface, 40, "-_") || !surface_params_ok(params)) return base::Json{{"ok", false}};
  show_main_window(app);
  if (auto glance = app.window("glance")) (void)glance->hide();
  base::Json open = base::Json::object();
  for (const auto& [k, v] : params) open[k] = v;
  app.emit("resident-open", base::Json{{"surface", surface}, {"params", open}});
  return base::Json{{"ok", true}};
}

}  // namespace dovrik::resident
