/*
 * Pictures a process's window by asking the X server over a connection opened for this one call.
 * It finds the window by pid, requires it to be viewable, cuts its rectangle down to the part that
 * lies on the root window and copies those pixels out. The window may close between two requests,
 * so a missing reply ends the capture with a refusal.
 */
#include "platform/host/window_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/refusal.h"
#include "platform/host/xcb_util.h"

namespace dovrik::platform::host {
namespace {

// The first listed window of the process.
std::optional<xcb_window_t> main_window_of(xcb_connection_t* c, std::uint32_t pid) {
  for (xcb_window_t window : listed_windows(c))
    if (window_pid(c, window) == pid) return window;
  return std::nullopt;
}

}  // namespace

std::expected<WindowCapture, base::Refusal> XcbWindowPictures::capture(std::uint32_t pid) const {
  if (display_.empty() || pid == 0) return std::unexpected(base::Refusal("it has no window open"));
  XcbConnection c = xcb_open(display_);
  if (!c) return std::unexpected(base::Refusal("the display could not be reached"));
  auto window = main_window_of(c.get(), pid);
  if (!window) return std::unexpected(base::Refusal("it has no window open"));

  WindowCapture out;
  out.title = window_title(c.get(), *window);

  auto attributes = owned(
      xcb().xcb_get_window_attributes_reply(c.get(), xcb().xcb_get_window_attributes(c.get(), *window), nullptr));
  auto geometry = owned(xcb().xcb_get_geometry_reply(c.get(), xcb().xcb_get_geometry(c.get(), *window), nullptr));
  if (!attributes || !geometry) return std::unexpected(base::Refusal("its window is gone"));
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->width == 0 || geometry->height == 0)
    return std::unexpected(base::Refusal("its window is not on screen"));
  // The server gives only what lies on the screen: a window partly off it is pictured as far as it shows.
  auto root = owned(xcb().xcb_get_geometry_reply(c.get(), xcb().xcb_get_geometry(c.get(), geometry->root), nullptr));
  // The geometry's own x and y count from the parent, which may be a window manager's frame, so
  // the window's corner is translated to the root's coordinates instead.
  auto at = owned(xcb().xcb_translate_coordinates_reply(
      c.get(), xcb().xcb_translate_coordinates(c.get(), *window, geometry->root, 0, 0), nullptr));
  if (!root || !at) return std::unexpected(base::Refusal("its window is gone"));
  // The part on screen, in the window's own coordinates. On a root 1920 wide, a window 800 wide at
  // x -100 gives left 100 and right 800, so 700 columns; at x 1500 it gives left 0 and right 420.
  const int left = std::max(0, -static_cast<int>(at->dst_x)), top = std::max(0, -static_cast<int>(at->dst_y));
  const int right = std::min<int>(geometry->width, root->width - at->dst_x);
  const int bottom = std::min<int>(geometry->height, root->height - at->dst_y);
  // A window wholly off the root ends here: at x 2000 right is -80, which must not reach the
  // unsigned casts below.
  if (right <= left || bottom <= top) return std::unexpected(base::Refusal("its window is not on screen"));
  out.width = static_cast<std::uint32_t>(right - left);
  out.height = static_cast<std::uint32_t>(bottom - top);

  auto image = owned(xcb().xcb_get_image_reply(
      c.get(),
      xcb().xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, *window, static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(top), static_cast<std::uint16_t>(out.width),
                    static_cast<std::uint16_t>(out.height), ~0u),
      nullptr));
  if (!image) return std::unexpected(base::Refusal("its window could not be pictured"));
  // 24- and 32-bit visuals come as 4 bytes a pixel, blue first, on this little-endian machine.
  const auto* data = xcb().xcb_get_image_data(image.get());
  const int length = xcb().xcb_get_image_data_length(image.get());
  if (image->depth < 24 || length < 0) return std::unexpected(base::Refusal("its picture could not be made"));
  // Copied, because the data lies inside the reply, which is freed on return.
  out.bgra.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return out;
}

}  // namespace dovrik::platform::host
