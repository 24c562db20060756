/*
 * Starts an Xvfb or joins a running display, and opens windows there over one xcb connection. If
 * connecting fails, the name is emptied and the connection stays null, and then `open_window`
 * gives 0 and `focus` does nothing. Since xcb buffers requests, both end by waiting for a reply,
 * which comes only after the server has handled what was sent before.
 */
#include "support/x_display.h"


#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

namespace dovrik::testing {
namespace {

xcb_connection_t* as_xcb(void* c) { return static_cast<xcb_connection_t*>(c); }

// Creates the atom if the server does not know it yet; gives XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t out = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return out;
}

}  // namespace

// Xvfb writes its display number to the descriptor -displayfd names: here its standard output.
XDisplay::XDisplay() {
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "3000x1400x24", "-nolisten", "tcp"});
  const std::string& number = xvfb_->first_line();
  if (number.empty()) return;
  name_ = ":" + number;
  connect();
}

XDisplay::XDisplay(const std::string& running) : name_(running) { connect(); }

void XDisplay::connect() {
  xcb_connection_t* connection = xcb_connect(name_.c_str(), nullptr);
  // xcb_connect gives an object even on failure, which must still be disconnected to free it.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    name_.clear();
    return;
  }
  connection_ = connection;
}

XDisplay::~XDisplay() {
  // Runs before `xvfb_` is destroyed, so the client leaves while its own server is still there.
  if (connection_ != nullptr) xcb_disconnect(as_xcb(connection_));
}

std::uint32_t XDisplay::open_window(std::uint32_t pid, const std::string& title, std::uint16_t width,
                                    std::uint16_t height, std::uint32_t colour) {
  if (connection_ == nullptr) return 0;
  xcb_connection_t* c = as_xcb(connection_);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask's bits, the background pixel before
  // override-redirect.
  const std::uint32_t values[] = {colour, 1};  // its background, and no window manager to place it
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  // Appended, so that windows opened earlier stay in the list.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, screen->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1,
                      &window);
  xcb_map_window(c, window);
  // A width and height of 0 reach to the window's edges, so all of it is painted in its background
  // colour.
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has done all of it
  return window;
}

void XDisplay::focus(std::uint32_t window) {
  if (connection_ == nullptr) return;
  xcb_connection_t* c = as_xcb(connection_);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace dovrik::testing
