#include "platform/host/window_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace dovrik::platform::host {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> owned(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                                           nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's 32-bit values; empty when it is not there.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1 << 16), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::string text_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1 << 14), nullptr));
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

// The first listed top-level window of the process.
std::optional<xcb_window_t> main_window_of(xcb_connection_t* c, std::uint32_t pid) {
  const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST"), wm_pid = atom(c, "_NET_WM_PID");
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem > 0; xcb_screen_next(&screens)) {
    std::vector<std::uint32_t> windows = cardinals(c, screens.data->root, client_list, XCB_ATOM_WINDOW);
    if (windows.empty()) {  // no window manager lists them: the root's children, bottom first
      auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, screens.data->root), nullptr));
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
      }
    }
    for (std::uint32_t window : windows) {
      auto owner = cardinals(c, window, wm_pid, XCB_ATOM_CARDINAL);
      if (!owner.empty() && owner[0] == pid) return window;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<WindowCapture, std::string> XcbWindowPictures::capture(std::uint32_t pid) const {
  if (display_.empty() || pid == 0) return std::unexpected(std::string("it has no window open"));
  Connection c(xcb_connect(display_.c_str(), nullptr));
  if (xcb_connection_has_error(c.get())) return std::unexpected(std::string("the display could not be reached"));
  auto window = main_window_of(c.get(), pid);
  if (!window) return std::unexpected(std::string("it has no window open"));

  WindowCapture out;
  out.title = text_property(c.get(), *window, atom(c.get(), "_NET_WM_NAME"), atom(c.get(), "UTF8_STRING"));
  if (out.title.empty()) out.title = text_property(c.get(), *window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);

  auto attributes = owned(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), *window), nullptr));
  auto geometry = owned(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), *window), nullptr));
  if (!attributes || !geometry) return std::unexpected(std::string("its window is gone"));
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->width == 0 || geometry->height == 0)
    return std::unexpected(std::string("its window is not on screen"));
  // The server gives only what lies on the screen: a window partly off it is pictured as far as it shows.
  auto root = owned(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), geometry->root), nullptr));
  auto at = owned(xcb_translate_coordinates_reply(
      c.get(), xcb_translate_coordinates(c.get(), *window, geometry->root, 0, 0), nullptr));
  if (!root || !at) return std::unexpected(std::string("its window is gone"));
  const int left = std::max(0, -static_cast<int>(at->dst_x)), top = std::max(0, -static_cast<int>(at->dst_y));
  const int right = std::min<int>(geometry->width, root->width - at->dst_x);
  const int bottom = std::min<int>(geometry->height, root->height - at->dst_y);
  if (right <= left || bottom <= top) return std::unexpected(std::string("its window is not on screen"));
  out.width = static_cast<std::uint32_t>(right - left);
  out.height = static_cast<std::uint32_t>(bottom - top);

  auto image = owned(xcb_get_image_reply(
      c.get(),
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, *window, static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(top), static_cast<std::uint16_t>(out.width),
                    static_cast<std::uint16_t>(out.height), ~0u),
      nullptr));
  if (!image) return std::unexpected(std::string("its window could not be pictured"));
  // 24- and 32-bit visuals come as 4 bytes a pixel, blue first, on this little-endian machine.
  const auto* data = xcb_get_image_data(image.get());
  const int length = xcb_get_image_data_length(image.get());
  if (image->depth < 24 || length < 0) return std::unexpected(std::string("its picture could not be made"));
  out.bgra.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return out;
}

}  // namespace dovrik::platform::host
