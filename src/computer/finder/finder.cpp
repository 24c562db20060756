/*
 * Answers the finder_ commands from a cached list of workspace folders, and hands files to the
 * file manager or to a drag. FinderState guards that list with one mutex: the task started by
 * finder_start replaces it after every pass, and finder_status and place_path replace it after a
 * listing of their own. Opening a workspace's folder reads the cache alone, while a drag goes
 * through place_path, which may list once and block. Switching the folders on or off only stores
 * the setting and wakes the task, which does the work in its next pass.
 */
#include "computer/finder/finder.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "base/text.h"
#include "computer/road/member_paths.h"
#include "computer/finder/finder_task.h"
#include "computer/finder/place_items.h"
#include "computer/finder/place_names.h"
#include "computer/finder/places.h"
#include "computer/finder/sync_roots.h"
#include "computer/finder/workspace_entry.h"
#include "computer/frame/frame_registry.h"
#include "computer/office/office_apps.h"
#include "platform/office_apps.h"
#include "platform/open_documents.h"
#include "computer/settings_changes.h"
#include "computer/share/share.h"
#include "shell/window.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

using base::Json;

// A blocking listing of the places; none when the job failed.
std::optional<std::vector<Json>> list_places(base::Runtime& runtime, const FinderState& state) {
  // Passing no workspace list asks only for the locations, leaving the places as they are. The job
  // holds its own shared pointer, so the places outlive it.
  return runtime.wait_blocking([places = state.places] { return place_locations(places.get(), std::nullopt); });
}

}  // namespace

FinderState::FinderState(base::Clock& clock, std::shared_ptr<Places> places)
    : wake(clock), places(std::move(places)) {}

// Gives a copy made under the lock, so the caller can walk it while the task swaps in a new list.
std::vector<Json> FinderState::locations() const {
  std::lock_guard lock(mutex_);
  return locations_;
}

void FinderState::replace_locations(std::vector<Json> locations) {
  std::lock_guard lock(mutex_);
  locations_ = std::move(locations);
}

// Reads locations_ directly: mutex_ is not recursive, so calling locations() with the lock held
// would not work.
std::optional<fs::path> FinderState::find(std::string_view workspace) const {
  std::lock_guard lock(mutex_);
  return find_place(locations_, workspace);
}

std::optional<fs::path> FinderState::first_path(std::string_view workspace) const {
  std::lock_guard lock(mutex_);
  for (const Json& location : locations_) {
    // A location without an id compares unequal to every workspace and is passed over.
    if (base::text_member(location, "id") != workspace) continue;
    auto path = base::text_member(location, "path");
    if (path && !path->empty()) return fs::path(*path);
    // The first location with the id decides. If its path is missing or empty the answer is none,
    // even if a later one has the same id.
    return std::nullopt;
  }
  return std::nullopt;
}

// A process started to remove the places has no place table: only the registered roots are left to undo.
void remove_places(const platform::Platform& platform) {
  if (!platform.cloud_files || !platform.folders) return;
  remove_sync_roots(*platform.cloud_files, places_base_folder(home_folder(*platform.folders)),
                    data_folder(*platform.folders));
}

void finder_start(const shell::App& app, const std::shared_ptr<Computer>& computer) {
  if (app.state<FinderState>()) return;
  auto places = std::make_shared<Places>(data_folder(*app.platform().folders), computer);
  auto state = std::make_shared<FinderState>(app.clock(), places);
  // The task starts only once the state is registered, so a state that was turned down never gets
  // a task of its own.
  if (!app.manage(state)) return;
  // Looked up once and kept for the task's whole run, so a share folder has to be registered
  // before this call for the task to write to it.
  std::shared_ptr<share::ShareFolder> share_folder = app.state<share::ShareFolder>();
  base::Runtime& runtime = app.runtime();
  // The runtime is captured by reference and must outlive the task; the other captures are shared
  // pointers that the task keeps alive.
  runtime.spawn([&runtime, computer, state, share_folder](std::stop_token stop) {
    run_finder_task(runtime, computer, state, share_folder, std::move(stop));
  });
}

Json finder_status(base::Runtime& runtime, const Computer& computer, FinderState& state) {
  // When the listing fails, the earlier locations stay and are reported.
  if (auto listed = list_places(runtime, state)) state.replace_locations(std::move(*listed));
  bool on = !computer.config_snapshot().finder_off;
  Json out = Json::object();
  out["supported"] = true;
  out["browser"] = "explorer";
  out["on"] = on;
  out["locations"] = Json(state.locations());
  return out;
}

Json finder_set_enabled(Computer& computer, FinderState& state, bool enabled) {
  // The setting is stored before the wake, because the woken pass reads it from a fresh snapshot;
  // the other way round, the pass could still act on the old value.
  set_finder_off(computer, enabled);
  state.wake.raise();
  return Json::object({{"on", enabled}});
}

Json finder_open(base::Runtime& runtime, Computer& computer, frame::FrameRegistry& frames, FinderState& state,
                 std::string_view workspace, const std::optional<std::string>& path) {
  const Config settings = computer.config_snapshot();
  const bool has_path = path && !base::trim_white_space(*path).empty();
  if (settings.pairing && has_path) {
    // Any reason the file cannot be shown falls back to the workspace's folder.
    auto local = locate_workspace_entry(runtime, *settings.pairing, workspace, *path, state, workspace_path_on_disk);
    // show_in_explorer returns a sentence on failure and none on success, hence the negation. Only
    // this answer carries "at", which lets the caller tell a shown file from an opened folder.
    if (local && !show_in_explorer(computer, frames, *local)) return Json::object({{"ok", true}, {"at", "file"}});
  }
  // Uses the cached locations without a refresh, so a workspace not yet listed gives ok false.
  auto folder = state.first_path(workspace);
  bool ok = folder && open_folder_in_explorer(computer, frames, true, *folder);
  return Json::object({{"ok", ok}});
}

std::optional<fs::path> place_path(base::Runtime& runtime, FinderState& state, std::string_view workspace) {
  // A hit in the cache returns at once; only a miss pays for the blocking listing.
  if (auto found = state.find(workspace)) return found;
  auto listed = list_places(runtime, state);
  if (!listed) return std::nullopt;
  // Searched before the next line moves the list away. The fresh list is stored even when the
  // workspace is not in it.
  auto found = find_place(*listed, workspace);
  state.replace_locations(std::move(*listed));
  return found;
}

void poke_place(const Places* places, std::string_view workspace) {
  if (places == nullptr) return;
  if (auto place = places->find(workspace)) place->wake_up();
}

std::optional<std::string> show_in_explorer(Computer& computer, frame::FrameRegistry& frames, const fs::path& item) {
  auto& browser = computer.platform().file_browser;
  if (!browser) return std::string("No file browser can be reached on this computer.");
  frames.note_own_activation();
  auto shown = browser->show_item(item);
  // Noted again after the call and ahead of the error check, so both notes are made even when the
  // item could not be shown.
  frames.note_own_activation();
  if (!shown) return shown.error().sentence;
  return std::nullopt;
}

bool open_folder_in_explorer(Computer& computer, frame::FrameRegistry& frames, bool bring_forward,
                             const fs::path& folder) {
  auto& browser = computer.platform().file_browser;
  if (!browser) return false;
  // bring_forward decides only whether the activation is noted; the request to the file manager is
  // the same either way.
  if (bring_forward) frames.note_own_activation();
  auto opened = browser->open_folder(folder);
  if (bring_forward) frames.note_own_activation();
  return opened.has_value();
}

std::optional<fs::path> workspace_path_on_disk(const fs::path& folder, std::string_view workspace_path) {
  if (workspace_path.empty()) return std::nullopt;
  fs::path out = folder;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = workspace_path.find('/', start);
    std::string_view piece = workspace_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty piece refuses "/a", "a//b" and "a/". The leading dot refuses "." and "..", which
    // could lead out of the folder, and with them every dot-named file.
    if (piece.empty() || piece.starts_with('.') || piece.find('\0') != std::string_view::npos) return std::nullopt;
    out /= std::string(piece);
    if (slash == std::string_view::npos) break;
    // With "Reports/q1.xlsx" the first slash is at 7, so "Reports" is added and the search goes on
    // from 8; no further slash is found, and "q1.xlsx" is the last piece.
    start = slash + 1;
  }
  return out;
}

std::vector<fs::path> dragged_place_paths(platform::CloudFiles* cloud, const fs::path& folder,
                                          const std::vector<std::string>& places) {
  std::vector<fs::path> out;
  for (const std::string& place : places) {
    auto local = workspace_path_on_disk(folder, place);
    if (local && place_item_there(cloud, *local)) out.push_back(std::move(*local));
  }
  return out;
}

Json finder_drag(base::Runtime& runtime, FinderState& state, std::string_view workspace,
                 const std::vector<std::string>& places, const DragRunner& run_drag) {
  auto refused = Json::object({{"ok", false}});
  auto folder = place_path(runtime, state, workspace);
  if (!folder) return refused;
  // Every named item must be in the folder.
  auto paths = dragged_place_paths(state.places ? state.places->cloud() : nullptr, *folder, places);
  // A drag is all or nothing: three names with one missing give 2 paths against 3 and are refused.
  // The empty check is needed for an empty request, where both counts are 0.
  if (paths.empty() || paths.size() != places.size()) return refused;
  std::optional<std::string> ended = run_drag ? run_drag(paths) : std::nullopt;
  Json out = Json::object();
  // ok tells only that a drag took place; how it finished is in "ended", which is null when there
  // was none.
  out["ok"] = ended.has_value();
  out["ended"] = ended ? Json(*ended) : Json(nullptr);
  return out;
}

DragRunner window_drag_runner(const shell::App& app, const std::shared_ptr<shell::Window>& window) {
  // The returned runner blocks its caller until the posted job has delivered an outcome, so it
  // must not be called on the thread that runs posted jobs, where that job could not start. It
  // keeps the window alive for as long as it exists itself.
  return [app, window](const std::vector<fs::path>& paths) -> std::optional<std::string> {
    auto drag = app.platform().drag_out;
    if (!window || !drag) return std::nullopt;
    auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
    auto arrives = outcome->get_future();
    // The drag runs its own loop on the window's thread until the drop.
    app.post([outcome, drag, paths] { outcome->set_value(drag->drag_files_out(paths)); });
    try {
      return arrives.get();
    } catch (...) {
      return std::nullopt;  // the job was dropped unrun
    }
  };
}

std::vector<OpenDocument> open_documents_in_places(const fs::path& home, const std::vector<fs::path>& open_paths,
                                                   const platform::OfficeApps* automation) {
  fs::path base = places_base_folder(home).lexically_normal();
  // Depth counts path parts, the root included. With the base /home/u/dovrik it is 4, so
  // /home/u/dovrik/Team/a.xlsx with 6 passes the check below, while /home/u/dovrik/a.xlsx with 5
  // lies in no workspace folder and is skipped.
  auto base_depth = static_cast<std::size_t>(std::distance(base.begin(), base.end()));
  std::vector<OpenDocument> out;
  for (const fs::path& path : open_paths) {
    // Folding ".." first keeps a path such as Team/../../x from counting as inside the base. The
    // result still carries the path as it was given.
    fs::path normal = path.lexically_normal();
    if (!lies_within(normal, base)) continue;
    auto depth = static_cast<std::size_t>(std::distance(normal.begin(), normal.end()));
    if (depth < base_depth + 2) continue;
    // The office apps that register the documents they hold open.
    if (const auto* row = office::office_app_here(automation, road::file_kind(normal.native())))
      out.push_back({std::string(row->app), path.string()});
  }
  return out;
}

std::vector<OpenDocument> open_documents_in_places(const Computer& computer) {
  const auto& open = computer.platform().open_documents;
  const auto& automation = computer.platform().office_apps;
  fs::path home = computer.home_folder();
  // What the apps say they hold first; a lock file adds what an app without automation holds.
  std::vector<fs::path> paths = automation ? automation->open_document_paths() : std::vector<fs::path>();
  // Paths are compared as written, so one file reported under two spellings is kept twice.
  if (open)
    for (fs::path& path : open->open_document_paths(places_base_folder(home)))
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  return open_documents_in_places(home, paths, automation.get());
}

}  // namespace dovrik::computer::finder
