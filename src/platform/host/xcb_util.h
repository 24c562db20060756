/*
 * Opens a display connection and reads atoms, properties and windows over it, with connection and
 * replies freed by their owners. The readers send one request and wait for its reply at once, so
 * each atom or property costs a round trip to the X server. A failed request yields an empty
 * value, as the null error argument drops the error itself. Only xcb_open checks that the
 * libraries are loaded; the other helpers need a connection that is already made.
 */
#pragma once
// Small owners and property readers of xcb, shared by the X hosts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/xcb_calls.h"

namespace dovrik::platform::host {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb().xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// None when `display` is empty or cannot be reached.
inline XcbConnection xcb_open(const std::string& display) {
  if (display.empty() || xcb_calls() == nullptr) return nullptr;
  XcbConnection c(xcb().xcb_connect(display.c_str(), nullptr));
  // xcb_connect gives an object even when it fails, and that must be disconnected as well; `c`
  // does so on this return.
  if (xcb().xcb_connection_has_error(c.get())) return nullptr;
  return c;
}

template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
XcbReply<Reply> owned(Reply* reply) {
  // xcb allocates replies with malloc, so they go back through free, not delete.
  return XcbReply<Reply>(reply, &std::free);
}

inline xcb_atom_t atom(xcb_connection_t* c, const char* name, bool only_if_exists = true) {
  auto request = xcb().xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  auto reply = owned(xcb().xcb_intern_atom_reply(c, request, nullptr));
  // XCB_ATOM_NONE also stands for a name the server does not know; the property readers return
  // empty on it without asking.
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's 32-bit values; empty when it is not there.
inline std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return {};
  // The length counts 4-byte units: at most 65536 values are read, and the rest of a longer
  // property is left out.
  auto request = xcb().xcb_get_property(c, 0, window, property, type, 0, 1 << 16);
  auto reply = owned(xcb().xcb_get_property_reply(c, request, nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb().xcb_get_property_value(reply.get()));
  // The value length is in bytes, so 12 bytes give 3 values; they are copied before the reply is
  // freed.
  return {values, values + xcb().xcb_get_property_value_length(reply.get()) / 4};
}

inline std::string text_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return {};
  // 16384 units of 4 bytes, so text is cut after 65536 bytes.
  auto request = xcb().xcb_get_property(c, 0, window, property, type, 0, 1 << 14);
  auto reply = owned(xcb().xcb_get_property_reply(c, request, nullptr));
  if (!reply || reply->format != 8) return {};
  // Property text has no closing zero byte, so the length must be passed.
  return {static_cast<const char*>(xcb().xcb_get_property_value(reply.get())),
          static_cast<std::size_t>(xcb().xcb_get_property_value_length(reply.get()))};
}

inline xcb_screen_t* first_screen(xcb_connection_t* c) {
  return xcb().xcb_setup_roots_iterator(xcb().xcb_get_setup(c)).data;
}

// The windows the window manager lists, topmost first; without one, the root's children, topmost first.
inline std::vector<xcb_window_t> listed_windows(xcb_connection_t* c) {
  xcb_window_t root = first_screen(c)->root;
  std::vector<std::uint32_t> windows = cardinals(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (windows.empty()) windows = cardinals(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (windows.empty()) {
    auto tree = owned(xcb().xcb_query_tree_reply(c, xcb().xcb_query_tree(c, root), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb().xcb_query_tree_children(tree.get());
      // `children` points into the reply, so the windows are copied while `tree` still holds it.
      windows.assign(children, children + xcb().xcb_query_tree_children_length(tree.get()));
    }
  }
  return {windows.rbegin(), windows.rend()};  // both lists run bottom first
}

// The window's title: _NET_WM_NAME, else WM_NAME.
inline std::string window_title(xcb_connection_t* c, xcb_window_t window) {
  std::string title = text_property(c, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"));
  if (title.empty()) title = text_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  return title;
}

inline std::uint32_t window_pid(xcb_connection_t* c, xcb_window_t window) {
  auto owner = cardinals(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
  // 0 means that the window names no process.
  return owner.empty() ? 0 : owner[0];
}

}  // namespace dovrik::platform::host
