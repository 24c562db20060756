#pragma once
// Sharing files into the workspace. The share folder and the hand-off are not reached on this computer yet.
#include <memory>
#include <string>
#include <vector>

#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::share {

void prepare_share_folder(const shell::App& app, const std::shared_ptr<Computer>& computer);
// False at once when no argument is exactly `--share`; true otherwise, whatever became of the files.
bool hand_off_shared_files(const std::vector<std::string>& args);

}  // namespace dovrik::computer::share
