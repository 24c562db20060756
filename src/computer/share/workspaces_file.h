#pragma once
// workspaces.json in the share folder: the member's workspaces, as the server last listed them.
#include <filesystem>

#include "base/json.h"

namespace dovrik::computer::share {

// Keeps each listed workspace's `id` and `name` (elements without both as texts are left out) and writes
// the compact file whole, only when its bytes change. A failure leaves the old file; nothing is reported.
void write_workspaces_file(const std::filesystem::path& share_folder, const base::Json& workspaces);

}  // namespace dovrik::computer::share
