#pragma once
// libxcb and its screen saver and shape extensions, loaded at the first connection to a display, so that a start
// without one, or before one is needed, does not load them.
#include <xcb/screensaver.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#define DOVRIK_XCB_FUNCTIONS(X) X(xcb_change_property) X(xcb_change_window_attributes) X(xcb_clear_area) \
  X(xcb_configure_window) X(xcb_connect) X(xcb_connection_has_error) X(xcb_create_colormap) X(xcb_create_gc) \
  X(xcb_create_pixmap) X(xcb_create_window) X(xcb_depth_next) X(xcb_depth_visuals_iterator) X(xcb_destroy_window) \
  X(xcb_disconnect) X(xcb_flush) X(xcb_free_gc) X(xcb_free_pixmap) X(xcb_generate_id) X(xcb_get_file_descriptor) \
  X(xcb_get_geometry) X(xcb_get_geometry_reply) X(xcb_get_image) X(xcb_get_image_data) X(xcb_get_image_data_length) \
  X(xcb_get_image_reply) X(xcb_get_input_focus) X(xcb_get_input_focus_reply) X(xcb_get_maximum_request_length) \
  X(xcb_get_property) X(xcb_get_property_reply) X(xcb_get_property_value) X(xcb_get_property_value_length) \
  X(xcb_get_selection_owner) X(xcb_get_selection_owner_reply) X(xcb_get_setup) X(xcb_get_window_attributes) \
  X(xcb_get_window_attributes_reply) X(xcb_intern_atom) X(xcb_intern_atom_reply) X(xcb_map_window) \
  X(xcb_poll_for_event) X(xcb_put_image) X(xcb_query_tree) X(xcb_query_tree_children) \
  X(xcb_query_tree_children_length) X(xcb_query_tree_reply) X(xcb_screen_allowed_depths_iterator) \
  X(xcb_screensaver_query_info) X(xcb_screensaver_query_info_reply) X(xcb_send_event) X(xcb_setup_roots_iterator) \
  X(xcb_shape_rectangles) X(xcb_translate_coordinates) X(xcb_translate_coordinates_reply) X(xcb_unmap_window) \
  X(xcb_visualtype_next)

namespace dovrik::platform::host {

struct XcbCalls {
#define DOVRIK_XCB_FIELD(name) decltype(&::name) name;
  DOVRIK_XCB_FUNCTIONS(DOVRIK_XCB_FIELD)
#undef DOVRIK_XCB_FIELD
};

// The calls, loaded once; nullptr when the libraries are not on this computer.
const XcbCalls* xcb_calls();

// The calls where a connection already made shows they are loaded.
inline const XcbCalls& xcb() { return *xcb_calls(); }

}  // namespace dovrik::platform::host
