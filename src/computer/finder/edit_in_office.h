#pragma once
// computer_edit_file: a workspace file opened from its place's folder in the app that edits its kind in place, so
// that the app's saves go straight back into the workspace.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "computer/member_files/open_commands.h"

namespace dovrik::computer::finder {
struct FinderState;
}

namespace dovrik::computer::commands {

struct EditRequest {
  std::string path;  // "/workspace/" and the entry's path
  std::string workspace;
  bool asked = false;  // the member asked for it to be opened even without an app that edits it in place
  AppChoice app;
};

// {ok true, app, in_place}, or {ok false, reason, why}.
base::Json edit_workspace_file(base::Runtime& runtime, Computer& computer, frame::FrameRegistry& frames,
                               finder::FinderState& state, const EditRequest& request);

base::Json computer_edit_file(const shell::App& app, Computer& computer, frame::FrameRegistry& frames,
                              finder::FinderState& state, const std::string& path,
                              const std::optional<std::string>& workspace, const std::optional<bool>& asked,
                              const std::optional<std::string>& chosen);

}  // namespace dovrik::computer::commands
