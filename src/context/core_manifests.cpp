// The manifests of the shell's built-in command groups; each group's commands are in byte order and
// its default set in the order the shell gives it.
#include "context/acl.h"

namespace dovrik::context {
namespace {

// The shell framework's own version command is named after the framework.
constexpr std::string_view kShellVersionCommand = "shell_version";

// The order of `commands` does not reach the manifest, since its permissions sit in a map keyed by
// identifier; the order of `default_commands` does, as the set keeps it in a list. Each default
// must also appear in `commands`, or the set would name a permission the manifest lacks. An entry
// already under `key` is replaced whole.
void add(AccessControlMap& map, std::string_view key, const std::vector<std::string_view>& commands,
         const std::vector<std::string_view>& default_commands) {
  map.insert_or_assign(std::string(key), command_manifest(commands, default_commands));
}

}  // namespace

// Fills in the umbrella manifest and seven groups. The webview and window groups come from
// add_window_manifests, so both functions must run on the same map.
void add_core_manifests(AccessControlMap& map) {
  ManifestRecord core;
  // This manifest has no permissions of its own, just a default set pointing at other manifests'
  // sets: "core:path:default" means the set "default" of the manifest "core:path". A new group
  // needs its own entry here to be part of the core default.
  core.default_set = PermissionSetRecord{
      .identifier = "default",
      .description = "",
      .permissions = {"core:path:default", "core:event:default", "core:window:default",
                      "core:webview:default", "core:app:default", "core:image:default",
                      "core:resources:default", "core:menu:default", "core:tray:default"}};
  map.insert_or_assign("core", std::move(core));

  // Half of the sixteen commands are default. The others, such as exit, app_hide and
  // remove_data_store, have permissions but must be granted by name. The shared constant keeps the
  // version command spelled alike in both lists.
  add(map, "core:app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
       "fetch_data_store_identifiers", "identifier", "name", "register_listener", "remove_data_store",
       "remove_listener", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
       kShellVersionCommand, "version"},
      {"version", "name", kShellVersionCommand, "identifier", "bundle_type", "register_listener",
       "remove_listener", "supports_multiple_windows"});
  // All four commands are default, so granting the group's default set covers both sending and
  // listening.
  add(map, "core:event", {"emit", "emit_to", "listen", "unlisten"},
      {"listen", "unlisten", "emit", "emit_to"});
  // Names such as "new" recur in the menu and tray groups. The manifest key keeps them apart, so a
  // grant for one group's "new" says nothing about another's.
  add(map, "core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
      {"new", "from_bytes", "from_path", "rgba", "size"});
  // The default set holds all 22 commands in another order. A command added to the first list
  // alone would exist but stay outside the defaults.
  add(map, "core:menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
       "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
       "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
       "set_checked", "set_enabled", "set_icon", "set_text", "text"},
      {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
       "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
       "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
       "is_checked", "set_checked", "set_icon"});
  // All eight commands are default; the two lists differ in order alone.
  add(map, "core:path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
       "resolve_directory"},
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
       "is_absolute"});
  add(map, "core:resources", {"close"}, {"close"});
  // All twelve commands are default, including those that change or remove an icon, so there is no
  // narrower ready-made set for reading only.
  add(map, "core:tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
       "set_title", "set_tooltip", "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
       "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
       "set_show_menu_on_left_click"});
}

// Adds two groups whose default sets are much narrower than their command lists, unlike most
// groups above. When adding a command, decide on the second list separately: the first makes it
// known, the second puts it in the default set.
void add_window_manifests(AccessControlMap& map) {
  // Four of eighteen commands are default. Creating, closing, moving or resizing a web view,
  // printing and clearing browsing data need their own permission. Similar names stay distinct:
  // "webview_position" is default and gives allow-webview-position, while "set_webview_position"
  // is not and gives allow-set-webview-position.
  add(map, "core:webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
       "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
       "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  // The defaults read the state of windows, monitors and cursor, with internal_toggle_maximize as
  // the one that changes a window. The plain toggle_maximize is a separate command outside the
  // set, as are close, start_dragging and the set_ commands. AppContext::knows reaches this
  // manifest from "plugin:window|title" by putting "core:" before the group.
  add(map, "core:window",
      {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
       "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
       "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
       "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
       "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
       "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
       "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
       "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
       "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
       "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
       "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events",
       "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
       "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
       "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
       "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
       "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
       "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
       "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
       "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
       "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
       "internal_toggle_maximize"});
}

}  // namespace dovrik::context
