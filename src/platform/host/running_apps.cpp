/*
 * Finds, raises and closes app windows through the X window manager, and turns those windows into
 * a list of running apps. XcbAppWindows opens a connection in each call and passes windows through
 * ordinary_window(), so listing, raising and closing by pid agree on which windows count.
 * WindowRunningApps::list() joins the windows with process facts into one entry per pid, named by
 * the installed apps or the file stem. Its developer-tool mark outlives the call in
 * developer_tool_paths_, which tools_mutex_ guards.
 */
#include "platform/host/running_apps.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "base/text.h"
#include "platform/host/xcb_util.h"

namespace dovrik::platform::host {
namespace {

// Programs of the system's own surfaces, never the member's apps (file stems, ASCII case ignored).
constexpr std::string_view kSkippedProcessNames[] = {"lockapp", "explorer", "searchhost", "textinputhost",
                                                      "systemsettings", "ShellExperienceHost",
                                                      "ApplicationFrameHost", "StartMenuExperienceHost"};

bool has_atom(const std::vector<std::uint32_t>& atoms, xcb_atom_t wanted) {
  // XCB_ATOM_NONE stands for no atom at all, so it must not match even a list that holds a zero.
  return wanted != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

// An ordinary window of an app: shown or minimised, owned by no other window, no tool window, titled, of a process.
std::optional<TopWindow> ordinary_window(xcb_connection_t* c, xcb_window_t window) {
  if (!cardinals(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) return std::nullopt;
  auto states = cardinals(c, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM);
  if (has_atom(states, atom(c, "_NET_WM_STATE_SKIP_TASKBAR"))) return std::nullopt;
  auto types = cardinals(c, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  for (const char* tool : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                           "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
                           "_NET_WM_WINDOW_TYPE_NOTIFICATION"})
    if (has_atom(types, atom(c, tool))) return std::nullopt;
  auto attributes =
      owned(xcb().xcb_get_window_attributes_reply(c, xcb().xcb_get_window_attributes(c, window), nullptr));
  if (!attributes) return std::nullopt;
  // A minimised window is usually unmapped, so the hidden state is what tells it from a window
  // that is simply not shown.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE && !has_atom(states, atom(c, "_NET_WM_STATE_HIDDEN")))
    return std::nullopt;
  std::string title(base::trim_white_space(window_title(c, window)));
  if (title.empty()) return std::nullopt;
  std::uint32_t pid = window_pid(c, window);
  // Raising, closing and grouping all go by pid, so a window without one is of no use to them.
  if (pid == 0) return std::nullopt;
  return TopWindow{std::move(title), window, pid};
}

std::vector<xcb_window_t> windows_of_pid(xcb_connection_t* c, std::uint32_t pid) {
  std::vector<xcb_window_t> out;
  for (xcb_window_t window : listed_windows(c))
    if (auto w = ordinary_window(c, window); w && w->pid == pid) out.push_back(window);
  return out;
}

xcb_client_message_event_t client_message(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  // Format 32 has the data read as 32-bit words. The initialiser zeroes the words after the first
  // two, so requests that define more fields send zero there.
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  return event;
}

// A request about `window` to the window manager.
void send_to_root(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
  auto event = client_message(window, type, d0, d1);
  // The window manager listens on the root window with these masks, so the event goes there while
  // event.window names the window it is about.
  xcb().xcb_send_event(c, 0, first_screen(c)->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

bool round_trip(xcb_connection_t* c) {
  // The server handles a connection's requests in order, so a reply to this cheap query shows that
  // the earlier ones have reached it. It also pushes out what is still buffered before the caller
  // closes the connection.
  return owned(xcb().xcb_get_input_focus_reply(c, xcb().xcb_get_input_focus(c), nullptr)) != nullptr;
}

}  // namespace

std::vector<TopWindow> XcbAppWindows::top_windows() const {
  XcbConnection c = xcb_open(display_);
  if (!c) return {};
  std::vector<TopWindow> out;
  for (xcb_window_t window : listed_windows(c.get()))
    if (auto w = ordinary_window(c.get(), window)) out.push_back(std::move(*w));
  return out;
}

std::uint64_t XcbAppWindows::foreground_window() const {
  XcbConnection c = xcb_open(display_);
  if (!c) return 0;
  auto active = cardinals(c.get(), first_screen(c.get())->root, atom(c.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  // Zero means no active window; no X window has that id, so it matches no handle.
  return active.empty() ? 0 : active[0];
}

bool XcbAppWindows::bring_forward(std::uint32_t pid) {
  XcbConnection c = xcb_open(display_);
  if (!c || pid == 0) return false;
  auto windows = windows_of_pid(c.get(), pid);
  if (windows.empty()) return false;
  // With several windows of the program, the first one listed is raised, and only that one counts
  // as success below.
  xcb_window_t window = windows.front();
  // As a pager asks, so the window manager does not hold it back as a stolen focus; it restores a minimised one.
  send_to_root(c.get(), window, atom(c.get(), "_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME);
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  // The restack is requested besides the activation, and the flush sends both before the wait
  // begins.
  xcb().xcb_configure_window(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb().xcb_flush(c.get());
  // The manager answers in its own time: it agreed once the window is the active one.
  for (int i = 0; i < 40; ++i) {
    auto active = cardinals(c.get(), first_screen(c.get())->root, atom(c.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active.empty() && active[0] == window) return true;
    // 40 rounds of 25 ms give the manager about one second before the call reports failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

bool XcbAppWindows::close_windows(std::uint32_t pid) {
  XcbConnection c = xcb_open(display_);
  if (!c || pid == 0) return false;
  xcb_connection_t* x = c.get();
  auto supported = cardinals(x, first_screen(x)->root, atom(x, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  const xcb_atom_t close = atom(x, "_NET_CLOSE_WINDOW"), protocols = atom(x, "WM_PROTOCOLS"),
                   remove = atom(x, "WM_DELETE_WINDOW");
  bool posted = false;
  for (xcb_window_t window : windows_of_pid(x, pid)) {
    // The manager's own close request is preferred when it is advertised. Otherwise the window
    // itself is asked, provided it lists WM_DELETE_WINDOW among its protocols.
    if (has_atom(supported, close)) {
      // The time comes first here and the source (2, a pager) second, the reverse of
      // _NET_ACTIVE_WINDOW above.
      send_to_root(x, window, close, XCB_CURRENT_TIME, 2);
      posted = true;
    } else if (has_atom(cardinals(x, window, protocols, XCB_ATOM_ATOM), remove)) {
      auto event = client_message(window, protocols, remove, XCB_CURRENT_TIME);
      xcb().xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      posted = true;
    }
    // A window that takes neither request is never closed by force.
  }
  // True means that at least one request was sent and the server answered afterwards, not that a
  // window has closed; windows_gone() tells that.
  return posted && round_trip(x);
}

bool XcbAppWindows::windows_gone(std::uint32_t pid) const {
  XcbConnection c = xcb_open(display_);
  // Without a display there is no window left to wait for, so the answer is yes.
  if (!c) return true;
  return windows_of_pid(c.get(), pid).empty();
}

std::vector<RunningApp> WindowRunningApps::list() const {
  std::vector<TopWindow> windows = windows_->top_windows();
  if (windows.empty()) return {};
  const std::uint64_t front = windows_->foreground_window();

  std::map<std::uint32_t, RunningProgram> processes;
  if (programs_)
    for (RunningProgram& program : programs_->running()) processes.emplace(program.pid, std::move(program));
  // The programs above a shell or an interpreter, as far as the start times show a true parent.
  std::set<std::uint32_t> shell_ancestors;
  for (const auto& [pid, facts] : processes) {
    if (!is_shell_ || !is_shell_(facts.name)) continue;
    std::uint32_t current = pid;
    // The step limit ends the walk even if the recorded parents form a loop.
    for (int step = 0; step < 64; ++step) {
      auto child = processes.find(current);
      if (child == processes.end()) break;
      std::uint32_t parent = child->second.parent;
      auto up = processes.find(parent);
      if (parent == 0 || parent == current || up == processes.end()) break;
      // A pid can be reused after the real parent has exited. If a child started at 100 and the
      // process now holding its parent's pid started at 150, that process cannot be the parent,
      // and the walk stops. Equal times pass; a missing time stops it too.
      if (!child->second.started || !up->second.started || *up->second.started > *child->second.started) break;
      shell_ancestors.insert(parent);
      current = parent;
    }
  }

  std::vector<RunningApp> apps;
  std::map<std::uint32_t, std::size_t> listed;
  for (const TopWindow& window : windows) {
    if (auto it = listed.find(window.pid); it != listed.end()) {
      // Further windows of a listed pid add no entry, but one of them may be the front window, so
      // the mark is still updated.
      if (window.handle == front) apps[it->second].front = true;
      continue;
    }
    auto program = programs_ ? programs_->program_of(window.pid) : std::nullopt;
    if (!program) continue;
    std::string stem = program->stem().string();
    bool skipped = false;
    for (std::string_view name : kSkippedProcessNames) skipped = skipped || base::equal_ignoring_ascii_case(stem, name);
    if (skipped) continue;
    // The installed apps may be absent or know no name for this path; either way the file stem is
    // shown.
    std::string display = installed_ ? installed_->app_name_for_path(*program) : stem;
    if (display.empty()) display = stem;
    std::string key = base::lower_full(program->string());
    bool tool = false;
    {
      // list() is const yet adds to the shared set, so the insertion and the lookup stay under one
      // lock. The set holds lowercased program paths, so a later process of the same program is
      // marked even with no shell below it.
      std::lock_guard lock(tools_mutex_);
      if (shell_ancestors.contains(window.pid)) developer_tool_paths_.insert(key);
      tool = developer_tool_paths_.contains(key);
    }
    RunningApp app;
    app.name = display;
    app.process_name = stem.empty() ? display : stem;
    app.names.push_back(display);
    if (!stem.empty() && stem != display) app.names.push_back(stem);
    app.category = tool ? kDeveloperToolsCategory : "";
    app.pid = window.pid;
    app.front = window.handle == front;
    if (app.name.empty()) continue;
    // The index is taken before the push, so it is the slot the app is about to fill. An index
    // stays valid when the vector grows, where a pointer would not.
    listed.emplace(window.pid, apps.size());
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace dovrik::platform::host
