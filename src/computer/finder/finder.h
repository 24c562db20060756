#pragma once
// The workspace folders in the file manager: the state kept for the whole run, its start, the page's
// finder_ commands and the services other parts use to find a workspace's folder on this computer.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/services.h"
#include "shell/app.h"

namespace dovrik::computer::frame {
class FrameRegistry;
}

namespace dovrik::computer::finder {

class Places;

// Managed state of the shell, made once by finder_start; the workspace list task holds it too.
struct FinderState {
  FinderState(base::Clock& clock, std::shared_ptr<Places> places);

  std::vector<base::Json> locations() const;
  // Always whole, so readers see one list or the other.
  void replace_locations(std::vector<base::Json> locations);
  std::optional<std::filesystem::path> find(std::string_view workspace) const;
  // The path of the first location of that workspace, enabled or not.
  std::optional<std::filesystem::path> first_path(std::string_view workspace) const;

  // Ends the task's wait; a wake given while nobody waits is kept for the next wait.
  base::ChangeSignal wake;
  const std::shared_ptr<Places> places;

 private:
  mutable std::mutex mutex_;
  std::vector<base::Json> locations_;  // guarded by mutex_
};

// Unregisters every workspace folder of this program for this user and cleans its folder, in a process
// that starts nothing else.
void remove_places(const platform::Platform& platform);
// Registers the state and starts the workspace list task; a second call changes nothing.
void finder_start(const shell::App& app, const std::shared_ptr<Computer>& computer);

base::Json finder_status(base::Runtime& runtime, const Computer& computer, FinderState& state);
base::Json finder_set_enabled(Computer& computer, FinderState& state, bool enabled);
// Shows the file at `path` selected in its folder when the server can locate it, else opens the workspace's folder.
base::Json finder_open(base::Runtime& runtime, Computer& computer, frame::FrameRegistry& frames, FinderState& state,
                       std::string_view workspace, const std::optional<std::string>& path);
// Runs the drag on the window's thread and gives its outcome; none when no drag took place.
using DragRunner = std::function<std::optional<std::string>(const std::vector<std::filesystem::path>& paths)>;
base::Json finder_drag(base::Runtime& runtime, FinderState& state, std::string_view workspace,
                       const std::vector<std::string>& places, const DragRunner& run_drag);
// The runner of the calling window: the platform's drag, handed to the main thread.
DragRunner window_drag_runner(const shell::App& app, const std::shared_ptr<shell::Window>& window);

// The folder of the workspace's place, refreshing the cached locations once when it is not among them.
std::optional<std::filesystem::path> place_path(base::Runtime& runtime, FinderState& state,
                                                std::string_view workspace);
// Tells the workspace's place to look at the server now; nothing when it has no place.
void poke_place(const Places* places, std::string_view workspace);

// The file manager with the item selected in its folder; the system's text when it cannot be started. `frames`
// learns that the file manager coming forward is the program's doing.
std::optional<std::string> show_in_explorer(Computer& computer, frame::FrameRegistry& frames,
                                            const std::filesystem::path& item);
// True when the file manager could be asked to open the folder.
bool open_folder_in_explorer(Computer& computer, frame::FrameRegistry& frames, bool bring_forward,
                             const std::filesystem::path& folder);

// The local path of a workspace path of plain names ("Reports/q1.xlsx") inside `folder`, or none.
std::optional<std::filesystem::path> workspace_path_on_disk(const std::filesystem::path& folder,
                                                            std::string_view workspace_path);
// Each workspace path's local file that is there, in order; the others are left out.
std::vector<std::filesystem::path> dragged_place_paths(platform::CloudFiles* cloud, const std::filesystem::path& folder,
                                                       const std::vector<std::string>& places);

// Office documents among `open_paths` that lie in a workspace folder (at least two names below the
// home folder's "dovrik"), each named by the app that `automation` drives for its kind where there is one.
std::vector<OpenDocument> open_documents_in_places(const std::filesystem::path& home,
                                                   const std::vector<std::filesystem::path>& open_paths,
                                                   const platform::OfficeApps* automation = nullptr);
// The same over what the platform knows to be open in the workspace folders (blocking).
std::vector<OpenDocument> open_documents_in_places(const Computer& computer);

}  // namespace dovrik::computer::finder
