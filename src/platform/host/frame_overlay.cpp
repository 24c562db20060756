/*
 * Keeps an edge line and a pill over the app windows of the frames its hooks name, from a thread
 * with its own X connection. wake() and close_all() only set flags in the shared State and write
 * to an eventfd; FrameThread::run sleeps on that descriptor and on the X connection, and does the
 * drawing. Each paint asks the hooks for the wanted frames, finds each one's app window, redraws
 * the pictures that changed and restacks what moved. prepare() must succeed before run(), because
 * it finds the visual, colormap and atoms the rest uses.
 */
#include "platform/host/frame_overlay.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <xcb/shape.h>

#include "platform/host/frame_shapes.h"
#include "platform/host/unique_fd.h"
#include "platform/host/xcb_util.h"

namespace dovrik::platform::host {

// Gives premultiplied ARGB, one 32-bit word per pixel. Only a band along the edges is painted; the
// middle stays 0, fully transparent. A side below 1 gives an empty picture.
FramePicture draw_line(int width, int height, double s) {
  FramePicture out;
  if (width < 1 || height < 1) return out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // The line is 3 * s thick and its glow fades out 16 * s further in, so nothing shows deeper than
  // 19 * s. At s = 1 the band is 20 pixels.
  const int band = static_cast<int>(std::ceil(19 * s)) + 1;
  // The radius is held to half the shorter side, or the corners of a tiny window would overlap: a
  // 10 by 40 picture gets 5, not 8.
  const double r = std::min({8 * s, width / 2.0, height / 2.0}), t = 3 * s;
  auto paint = [&](int x, int y) {
    // Measured at the pixel's centre, hence the 0.5. The distance is negative inside, so -d below
    // is the depth from the edge.
    double d = rounded_rect_distance(x + 0.5, y + 0.5, width / 2.0, height / 2.0, width / 2.0, height / 2.0, r);
    if (d > 0.5) return;
    // Coverage of a stroke lying between depth 0 and t, softened over one pixel. At s = 1, depth
    // 1.5 gives 1, depth 3 gives 0.5 and depth 3.5 gives 0.
    double m = std::clamp(0.5 + t / 2 - std::abs(-d - t / 2), 0.0, 1.0);
    double o = 0;
    if (-d - t > 0) {
      // The glow starts at the line's inner side and falls with the square: at s = 1 and depth 11,
      // g is 0.5 and o is 0.1375.
      double g = std::max(1 - (-d - t) / (16 * s), 0.0);
      o = 0.55 * g * g;
    }
    // The line laid over the glow. Both have the same colour, so one combined alpha is enough.
    double a = m + (1 - m) * o;
    if (a <= 0) return;
    // Colours are multiplied by alpha, as X compositing expects: 222 at half cover is stored as
    // 111.
    auto channel = [&](double value) { return static_cast<std::uint32_t>(std::clamp(rounded(value * a), 0, 255)); };
    out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
        (channel(255) << 24) | (channel(222) << 16) | (channel(90) << 8) | channel(43);
  };
  for (int y = 0; y < height; ++y) {
    bool whole_row = y < band || y >= height - band;
    for (int x = 0; x < width; ++x) {
      // Jumps over the untouched middle. With width 100 and band 20, x goes from 19 to 80. At
      // width 40 or less the condition never holds and the whole row is painted.
      if (!whole_row && x >= band && x < width - band) x = width - band;
      paint(x, y);
    }
  }
  return out;
}

namespace {

// How often the overlays are checked against their app windows. No event tells this connection
// that an app window moved or changed size, so the thread looks by itself.
constexpr std::chrono::milliseconds kFollow{120};

// Screen edges in root coordinates; right and bottom lie one past the last pixel.
struct Bounds {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Bounds&) const = default;
};

// One frame's windows, with what was last drawn and where it was last put, so that a paint can
// skip whatever has not changed. An id of 0 means not made yet.
struct Overlay {
  xcb_window_t line = 0, pill = 0;
  xcb_pixmap_t line_pixmap = 0, pill_pixmap = 0;
  std::vector<PillButton> buttons;
  // Empty until a pill has been drawn, which differs from a pill drawn with empty text.
  std::optional<std::string> pill_text;
  bool pill_paused = false;
  int pill_width = 0, pill_height = 0;
  bool line_drawn = false;
  int line_width = 0, line_height = 0;
  // `placed` is cleared when a picture is replaced, which forces a new place(); `shown` tells
  // whether the windows are mapped.
  bool placed = false, shown = false;
  Bounds placed_bounds;
  int pill_x = 0, pill_y = 0;
};

}  // namespace

// Held by both the overlay and its thread. `pending` is set by wake() and cleared as a paint
// begins, so several wakes share one paint. Once `closing` is set, later paints return at once.
struct XcbFrameOverlay::State {
  UniqueFd wake_fd;
  std::atomic<bool> pending{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> ended{false};  // the overlay is going: the thread ends
};

namespace {

// Built and prepared on the caller's thread, then handed to the new one, so the connection is used
// by one thread at a time. It keeps references to the overlay's two counters, so the overlay must
// outlive the thread; its destructor joins for that.
class FrameThread {
 public:
  FrameThread(XcbConnection c, std::shared_ptr<const AppWindows> windows, FrameOverlay::Hooks hooks,
              std::shared_ptr<XcbFrameOverlay::State> state, std::atomic<std::uint64_t>& paints,
              std::atomic<std::uint64_t>& drawings)
      : c_(std::move(c)), windows_(std::move(windows)), hooks_(std::move(hooks)), state_(std::move(state)),
        paints_(paints), drawings_(drawings) {}

  // False when the screen has no 32-bit true-colour visual, without which the windows could carry
  // no alpha.
  bool prepare() {
    xcb_connection_t* c = c_.get();
    screen_ = first_screen(c);
    for (auto depths = xcb().xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0 && visual_ == 0;
         xcb().xcb_depth_next(&depths)) {
      if (depths.data->depth != 32) continue;
      for (auto v = xcb().xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb().xcb_visualtype_next(&v))
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          visual_ = v.data->visual_id;
          break;
        }
    }
    if (visual_ == 0) return false;
    // A window whose visual differs from its parent's needs a colormap of that visual, or the
    // server refuses to create it.
    colormap_ = xcb().xcb_generate_id(c);
    xcb().xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual_);
    // Property changes on the root tell of a new active window and a new stacking order.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb().xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, &mask);
    active_atom_ = atom(c, "_NET_ACTIVE_WINDOW", false);
    stacking_atom_ = atom(c, "_NET_CLIENT_LIST_STACKING", false);
    // The selection that a compositing manager of screen 0 owns while it runs; set_shape asks for
    // its owner.
    compositor_atom_ = atom(c, "_NET_WM_CM_S0", false);
    xcb().xcb_flush(c);
    return true;
  }

  // Paints once before waiting, then until the connection fails or the overlay ends.
  void run() {
    paint();
    std::vector<pollfd> fds{{xcb().xcb_get_file_descriptor(c_.get()), POLLIN, 0}, {state_->wake_fd.get(), POLLIN, 0}};
    for (;;) {
      // The replies a paint waits for bring in the events sent meanwhile, which then wait in the connection's
      // queue where poll does not see them: the member's click and switch of app are read after every paint.
      while (auto* event = xcb().xcb_poll_for_event(c_.get())) {
        handle(event);
        // xcb hands over each event as malloc'd memory that the caller frees.
        std::free(event);
      }
      // With no overlay there is nothing to follow, so the thread sleeps until an event or a wake.
      int timeout = overlays_.empty() ? -1 : static_cast<int>(kFollow.count());
      int ready = ::poll(fds.data(), fds.size(), timeout);
      // The server removes a client's windows when its connection ends, so nothing is left to
      // destroy here.
      if (xcb().xcb_connection_has_error(c_.get())) return;
      if (ready == 0) {
        paint();
        continue;
      }
      if (fds[1].revents & POLLIN) {
        // Reading sets the eventfd's count back to zero, however many writes it holds; unread, it
        // would make every poll return at once.
        std::uint64_t count = 0;
        (void)::read(state_->wake_fd.get(), &count, sizeof count);
        // Looked at before `closing`, so that the thread also ends when close_all() came first.
        if (state_->ended.load()) {
          close_all();
          return;
        }
        if (state_->closing.load()) close_all();
        else paint();
      }
    }
  }

 private:
  void handle(xcb_generic_event_t* event) {
    // The top bit only marks events sent by another client, so it is masked off.
    switch (event->response_type & 0x7F) {
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window != screen_->root) return;
        // Only noted here; the next paint with a frame to draw lists the windows again.
        if (e->atom == stacking_atom_) windows_stale_ = true;
        if (e->atom != active_atom_) return;
        auto active = cardinals(c_.get(), screen_->root, active_atom_, XCB_ATOM_WINDOW);
        // An active window of 0 means that none is active. A window without a known process gives
        // 0 too, and the hook is not called.
        std::uint32_t pid = active.empty() || active[0] == 0 ? 0 : window_pid(c_.get(), active[0]);
        if (pid != 0 && hooks_.foreground) hooks_.foreground(pid);
        return;
      }
      // The button under the release counts. A press holds the pointer for the pill until the
      // release, so one that is dragged off arrives with a position outside the buttons and
      // presses nothing.
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (e->detail != 1) return;
        for (const auto& [nonce, overlay] : overlays_) {
          if (overlay.pill != e->event) continue;
          for (const PillButton& b : overlay.buttons)
            if (b.left <= e->event_x && e->event_x < b.right && b.top <= e->event_y && e->event_y < b.bottom) {
              std::string pressed = nonce;
              bool stop = b.stop;
              if (hooks_.press) hooks_.press(pressed, stop);
              return;
            }
          return;
        }
        return;
      }
      default: return;
    }
  }

  // Makes a 1 by 1 unmapped window; put_picture() gives it its size and place() maps it.
  xcb_window_t make_window(bool takes_clicks) {
    xcb_connection_t* c = c_.get();
    xcb_window_t w = xcb().xcb_generate_id(c);
    const std::uint32_t clicks = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    // The values must stand in the order of the mask's bits, not of the arguments. The border
    // pixel and colormap are required because the depth may differ from the root's.
    // Override-redirect keeps the window manager from framing or moving the window.
    const std::uint32_t values[] = {0, 0, 1, takes_clicks ? clicks : 0u, colormap_};
    xcb().xcb_create_window(c, 32, w, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP,
                      values);
    // WM_CLASS is two strings, instance and class, each with its ending null; sizeof counts the
    // last one as well.
    static constexpr char kLine[] = "dovrik\0DovrikFrameLine";
    static constexpr char kPill[] = "dovrik\0DovrikFramePill";
    const char* name_and_class = takes_clicks ? kPill : kLine;
    const std::uint32_t length = takes_clicks ? sizeof kPill : sizeof kLine;
    xcb().xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, length,
                              name_and_class);
    // The line lets every click through to the app under it.
    if (!takes_clicks)
      xcb().xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0,
                                 nullptr);
    return w;
  }

  // Leaves the ids as they are, so the caller must drop the entry right after, as paint() and
  // close_all() do.
  void destroy(Overlay& o) {
    xcb_connection_t* c = c_.get();
    for (xcb_window_t w : {o.line, o.pill})
      if (w != 0) xcb().xcb_destroy_window(c, w);
    for (xcb_pixmap_t p : {o.line_pixmap, o.pill_pixmap})
      if (p != 0) xcb().xcb_free_pixmap(c, p);
  }

  // Shows the picture as the window's background, at the picture's size.
  void put_picture(xcb_window_t window, xcb_pixmap_t& pixmap, const FramePicture& picture) {
    xcb_connection_t* c = c_.get();
    // The old pixmap may still be the window's background; the server keeps it until that use
    // ends.
    if (pixmap != 0) xcb().xcb_free_pixmap(c, pixmap);
    pixmap = xcb().xcb_generate_id(c);
    xcb().xcb_create_pixmap(c, 32, pixmap, window, static_cast<std::uint16_t>(picture.width),
                      static_cast<std::uint16_t>(picture.height));
    xcb_gcontext_t gc = xcb().xcb_generate_id(c);
    xcb().xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
    // The limit comes in units of four bytes, and 64 bytes are left for the request's header. At
    // 65535 units, a picture 1000 pixels wide goes up 65 rows at a time.
    const std::size_t limit = static_cast<std::size_t>(xcb().xcb_get_maximum_request_length(c)) * 4 - 64;
    const std::size_t rows_at_once = std::max<std::size_t>(1, limit / row_bytes);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); y += rows_at_once) {
      std::size_t rows = std::min(rows_at_once, static_cast<std::size_t>(picture.height) - y);
      xcb().xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(picture.width),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, 32,
                    static_cast<std::uint32_t>(rows * row_bytes),
                    reinterpret_cast<const std::uint8_t*>(picture.pixels.data() + y * row_bytes / 4));
    }
    xcb().xcb_free_gc(c, gc);
    // As a background the picture is repainted by the server whenever a part is uncovered, so no
    // expose events are handled.
    xcb().xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
    set_shape(window, picture);
    const std::uint32_t size[] = {static_cast<std::uint32_t>(picture.width),
                                  static_cast<std::uint32_t>(picture.height)};
    xcb().xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // A new background shows only once the area is cleared; width and height 0 reach to the
    // window's edges.
    xcb().xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    ++drawings_;
  }

  // Without a compositing manager the server shows the pixels as they are, transparent ones black: the window
  // then keeps only the pixels that mostly cover what lies under them.
  void set_shape(xcb_window_t window, const FramePicture& picture) {
    xcb_connection_t* c = c_.get();
    auto owner =
        owned(xcb().xcb_get_selection_owner_reply(c, xcb().xcb_get_selection_owner(c, compositor_atom_), nullptr));
    // With a compositing manager any pixel that is not fully transparent stays; without one, alpha
    // 100 is dropped and 200 kept. This is asked only when a picture is put, so a manager started
    // later counts from the next drawing.
    const std::uint32_t least = owner && owner->owner != XCB_NONE ? 1 : 128;
    std::vector<xcb_rectangle_t> runs;
    for (int y = 0; y < picture.height; ++y) {
      const std::uint32_t* row = picture.pixels.data() + static_cast<std::size_t>(y * picture.width);
      // Gathers each row's kept pixels into rectangles one pixel high: alphas 0, 200, 200, 0 give
      // one at x = 1 of width 2.
      for (int x = 0; x < picture.width;) {
        if ((row[x] >> 24) < least) {
          ++x;
          continue;
        }
        int start = x;
        while (x < picture.width && (row[x] >> 24) >= least) ++x;
        runs.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                        static_cast<std::uint16_t>(x - start), 1});
      }
    }
    xcb().xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<std::uint32_t>(runs.size()), runs.data());
  }

  // The window the manager put the app's window in, which stands among the root's children.
  std::optional<xcb_window_t> top_level(xcb_window_t window) {
    xcb_connection_t* c = c_.get();
    // Climbs one parent at a time, each a round trip to the server. A window standing directly
    // under the root is its own answer; after 16 levels the search gives up.
    for (int depth = 0; depth < 16; ++depth) {
      auto tree = owned(xcb().xcb_query_tree_reply(c, xcb().xcb_query_tree(c, window), nullptr));
      if (!tree) return std::nullopt;
      if (tree->parent == tree->root || tree->parent == 0) return window;
      window = tree->parent;
    }
    return std::nullopt;
  }

  // Keeps the windows and pictures, so showing them again takes only a place(), which the cleared
  // `shown` brings about.
  void hide(Overlay& o) {
    if (!o.shown) return;
    xcb().xcb_unmap_window(c_.get(), o.pill);
    xcb().xcb_unmap_window(c_.get(), o.line);
    o.shown = false;
  }

  // The line just above the app's top-level window and the pill just above the line.
  bool stacked_right(xcb_window_t app, const Overlay& o) {
    xcb_connection_t* c = c_.get();
    auto tree = owned(xcb().xcb_query_tree_reply(c, xcb().xcb_query_tree(c, screen_->root), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb().xcb_query_tree_children(tree.get());
    const int count = xcb().xcb_query_tree_children_length(tree.get());
    std::vector<xcb_window_t> above;
    bool found = false;
    // The server lists children from bottom to top, so the first two viewable ones after the app
    // are those just above it. Unmapped windows in between do not count.
    for (int i = 0; i < count && above.size() < 2; ++i) {
      if (children[i] == app) {
        found = true;
        continue;
      }
      if (!found) continue;
      auto attributes =
          owned(xcb().xcb_get_window_attributes_reply(c, xcb().xcb_get_window_attributes(c, children[i]), nullptr));
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) above.push_back(children[i]);
    }
    return above.size() == 2 && above[0] == o.line && above[1] == o.pill;
  }

  // `app` must be the top-level window: a stacking sibling has to share the parent, here the root.
  // The line goes first, since the pill is stacked against it. Negative positions survive the cast
  // because the server reads them as signed 16-bit values.
  void place(xcb_window_t app, Overlay& o, const Bounds& b, int x, int y) {
    xcb_connection_t* c = c_.get();
    const std::uint32_t line[] = {static_cast<std::uint32_t>(b.left), static_cast<std::uint32_t>(b.top), app,
                                  XCB_STACK_MODE_ABOVE};
    xcb().xcb_configure_window(c, o.line,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_SIBLING |
                             XCB_CONFIG_WINDOW_STACK_MODE,
                         line);
    const std::uint32_t pill[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), o.line,
                                  XCB_STACK_MODE_ABOVE};
    xcb().xcb_configure_window(c, o.pill,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_SIBLING |
                             XCB_CONFIG_WINDOW_STACK_MODE,
                         pill);
    xcb().xcb_map_window(c, o.line);
    xcb().xcb_map_window(c, o.pill);
  }

  void paint() {
    // Cleared before the frames are asked for: a wake() that comes during the paint then writes
    // again and brings another paint. Cleared at the end, it could lose that change.
    state_->pending = false;
    if (state_->closing.load()) return;
    ++paints_;
    std::vector<FrameToDraw> views = hooks_.frames ? hooks_.frames() : std::vector<FrameToDraw>();
    // Frames no longer wanted lose their windows first; without a `frames` hook that is all of
    // them.
    for (auto it = overlays_.begin(); it != overlays_.end();) {
      bool kept = std::any_of(views.begin(), views.end(), [&](const FrameToDraw& v) { return v.nonce == it->first; });
      if (kept) {
        ++it;
        continue;
      }
      destroy(it->second);
      it = overlays_.erase(it);
    }
    xcb_connection_t* c = c_.get();
    // The window manager tells of every window that comes, goes or changes place in the stack; without one the
    // windows are listed at every paint.
    bool listed_now = false;
    if (!views.empty() && (windows_stale_ || !stack_told_)) {
      windows_seen_ = windows_->top_windows();
      listed_now = true;
      windows_stale_ = false;
      // An empty or absent list means no window manager reports the stack, so the windows are
      // listed again at the next paint.
      stack_told_ = !cardinals(c, screen_->root, stacking_atom_, XCB_ATOM_WINDOW).empty();
    }
    const std::vector<TopWindow>& windows = windows_seen_;
    for (const FrameToDraw& view : views) {
      auto [it, made] = overlays_.try_emplace(view.nonce);
      Overlay& o = it->second;
      if (made) {
        o.line = make_window(false);
        o.pill = make_window(true);
      }
      auto main =
          std::find_if(windows.begin(), windows.end(), [&](const TopWindow& w) { return w.pid == view.process; });
      std::optional<std::string> unframed;
      std::optional<xcb_window_t> app;
      std::optional<Bounds> bounds;
      if (main != windows.end()) {
        auto attributes = owned(xcb().xcb_get_window_attributes_reply(
            c, xcb().xcb_get_window_attributes(c, static_cast<xcb_window_t>(main->handle)), nullptr));
        // The map state is read from the app's own window, the geometry from the top-level one, so
        // the line goes round the manager's frame as well.
        app = top_level(static_cast<xcb_window_t>(main->handle));
        // The window went away since it was listed. The overlay is hidden without a message and
        // the next paint lists the windows anew.
        if (!attributes || !app) windows_stale_ = true;
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && app) {
          auto g = owned(xcb().xcb_get_geometry_reply(c, xcb().xcb_get_geometry(c, *app), nullptr));
          // The position is the border's outer corner, so both borders add to the size: x 100,
          // width 800 and border 1 give right 902.
          if (g && g->width > 0 && g->height > 0)
            bounds = Bounds{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
          else
            unframed = "has no size on the screen";
        } else if (attributes && app) {
          unframed = "is minimised or not shown";
        }
      }
      if (main == windows.end()) {
        // Told only once the windows were listed afresh: a new window is often listed a moment after its app.
        if (listed_now) unframed = "is not among the windows on the display";
        windows_stale_ = true;
      }
      if (!bounds) {
        // Called at each paint while the reason lasts; repeats are not held back here.
        if (unframed && hooks_.unframed)
          hooks_.unframed(fmt::format("the window of process {} {}", view.process, *unframed));
        hide(o);
        continue;
      }
      const double s = 1.0;  // this display is taken at 96 dots per inch
      if (!o.pill_text || *o.pill_text != view.text || o.pill_paused != view.paused) {
        FramePicture pill;
        const auto& drawer = pill_module_.get();
        // Text and state are recorded only after a successful drawing, so a failed one is tried
        // again at the next paint, and the line is drawn either way.
        if (drawer && (*drawer)(view.text, view.paused, s, pill)) {
          put_picture(o.pill, o.pill_pixmap, pill);
          o.pill_width = pill.width;
          o.pill_height = pill.height;
          o.buttons = pill.buttons;
          o.pill_text = view.text;
          o.pill_paused = view.paused;
          o.placed = false;
        }
      }
      const int width = bounds->right - bounds->left, height = bounds->bottom - bounds->top;
      // The line's picture depends on the size alone; a window that only moved keeps it.
      if (!o.line_drawn || o.line_width != width || o.line_height != height) {
        put_picture(o.line, o.line_pixmap, draw_line(width, height, s));
        o.line_drawn = true;
        o.line_width = width;
        o.line_height = height;
        o.placed = false;
      }
      // Centred, 14 pixels above the lower edge: left 100, width 802 and pill width 200 give x
      // 401; bottom 600 and pill height 40 give y 546.
      const int x = bounds->left + (width - o.pill_width) / 2;
      const int y = bounds->bottom - rounded(14 * s) - o.pill_height;
      // stacked_right() stands last because it asks the server several times; the cheap
      // comparisons often settle the matter before it.
      if (o.placed && o.shown && o.placed_bounds == *bounds && o.pill_x == x && o.pill_y == y &&
          stacked_right(*app, o))
        continue;
      place(*app, o, *bounds, x, y);
      o.placed_bounds = *bounds;
      o.pill_x = x;
      o.pill_y = y;
      o.placed = o.shown = true;
    }
    // Requests wait in xcb's buffer until flushed, or until a reply is waited for.
    xcb().xcb_flush(c);
  }

  void close_all() {
    for (auto& [nonce, o] : overlays_) destroy(o);
    overlays_.clear();
    xcb().xcb_flush(c_.get());
  }

  XcbConnection c_;
  std::shared_ptr<const AppWindows> windows_;
  FrameOverlay::Hooks hooks_;
  std::shared_ptr<XcbFrameOverlay::State> state_;
  std::atomic<std::uint64_t>& paints_;
  std::atomic<std::uint64_t>& drawings_;
  xcb_screen_t* screen_ = nullptr;
  xcb_visualid_t visual_ = 0;
  xcb_colormap_t colormap_ = 0;
  xcb_atom_t active_atom_ = XCB_ATOM_NONE;
  xcb_atom_t compositor_atom_ = XCB_ATOM_NONE;
  xcb_atom_t stacking_atom_ = XCB_ATOM_NONE;
  // The windows as last listed, and whether the window manager's stacking list has changed since.
  std::vector<TopWindow> windows_seen_;
  // Starts true, so the first paint with a frame lists the windows.
  bool windows_stale_ = true;
  bool stack_told_ = false;
  std::map<std::string, Overlay> overlays_;
  ModuleOnFirstUse<FrameModuleEntry> pill_module_{kFrameModuleFile, kFrameModuleEntry, "the frame module",
                                                  "the working frame is drawn without its pill"};
};

}  // namespace

XcbFrameOverlay::XcbFrameOverlay(std::string display, std::shared_ptr<const AppWindows> windows)
    : display_(std::move(display)), windows_(std::move(windows)), state_(std::make_shared<State>()) {}

// The flag is set before the write, so the woken thread is sure to see it. The join must come
// before the members go, since the thread still counts in them.
XcbFrameOverlay::~XcbFrameOverlay() {
  if (!thread_.joinable()) return;
  state_->ended = true;
  std::uint64_t one = 1;
  (void)::write(state_->wake_fd.get(), &one, sizeof one);
  thread_.join();
}

// Works once: a second call returns false without a message, even when the first one failed.
bool XcbFrameOverlay::start(Hooks hooks) {
  if (started_.exchange(true)) return false;
  auto fail = [&](std::string_view why) {
    if (hooks.unframed) hooks.unframed(why);
    return false;
  };
  XcbConnection c = xcb_open(display_);
  if (!c || !windows_) return fail("this computer has no display to draw it on");
  // Made before the thread, which polls it from the start; until it exists wake() does nothing.
  state_->wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->wake_fd) return fail("its thread could not be woken");
  // The hooks are moved into the thread's object, so a copy of this one is kept and put back for
  // fail() to report with.
  auto unframed = hooks.unframed;
  auto frame = std::make_unique<FrameThread>(std::move(c), windows_, std::move(hooks), state_, paints_, drawings_);
  if (!frame->prepare()) {
    hooks.unframed = std::move(unframed);
    return fail("the display offers no see-through windows (no 32-bit visual)");
  }
  try {
    // The thread owns the FrameThread, which goes when run() returns, or with the closure if no
    // thread could be started.
    thread_ = std::thread([frame = std::move(frame)] {
      ::pthread_setname_np(::pthread_self(), "dovrik-frame");
      frame->run();
    });
  } catch (const std::system_error&) {
    hooks.unframed = std::move(unframed);
    return fail("its thread could not start");
  }
  return true;
}

// Three calls before the next paint make one write and one paint. If the write fails, `pending` is
// taken back so that a later call can try again.
void XcbFrameOverlay::wake() {
  if (!state_->wake_fd || state_->pending.exchange(true)) return;
  std::uint64_t one = 1;
  if (::write(state_->wake_fd.get(), &one, sizeof one) != sizeof one) state_->pending = false;
}

// Does not wait for the windows to go. It writes whatever `pending` says, and the flag is set even
// before start(), after which a started thread draws nothing.
void XcbFrameOverlay::close_all() {
  state_->closing = true;
  if (!state_->wake_fd) return;
  std::uint64_t one = 1;
  (void)::write(state_->wake_fd.get(), &one, sizeof one);
}

}  // namespace dovrik::platform::host
