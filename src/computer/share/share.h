#pragma once
// Sharing files into the workspace. The hand-off is not reached on this computer yet.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::share {

// The share folder, registered as managed state once it has been made; absent while it is not there.
struct ShareFolder {
  std::filesystem::path path;
};

// Makes the share folder with its `in` and `out` in the data folder and registers it; a failure leaves it
// unregistered for this run.
void prepare_share_folder(const shell::App& app, const std::shared_ptr<Computer>& computer);
// False at once when no argument is exactly `--share`; true otherwise, whatever became of the files.
bool hand_off_shared_files(const std::vector<std::string>& args);

}  // namespace dovrik::computer::share
