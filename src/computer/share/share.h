#pragma once
// Sharing files from the file manager into the workspace: the share folder, the Send To entry and hand-offs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "computer/computer.h"
#include "computer/share/share_folder.h"
#include "shell/app.h"

namespace dovrik::computer::share {

// Makes the share folder with its `in` and `out` beside computer.json and registers it, lays the Send To entry
// (waiting for it) and starts the share task. A failure to make the folders leaves sharing off for this run.
void prepare_share_folder(const shell::App& app, const std::shared_ptr<Computer>& computer);

// Lays the Send To entry once per user: not while the flag `sendto-laid` is there, which is written only once
// the entry was saved, so a failed attempt is made again at the next start.
void lay_send_to_shortcut(const std::filesystem::path& share_folder, const platform::Platform& platform);

// False at once when no argument is exactly `--share`; true otherwise, whatever became of the files.
// `working_folder`: where the start that gave the arguments ran (none: this process's own).
bool hand_off_shared_files(const shell::App& app, const std::vector<std::string>& args,
                           const std::filesystem::path& working_folder = {});

}  // namespace dovrik::computer::share
