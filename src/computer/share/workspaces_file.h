#pragma once
// workspaces.json in the share folder: the member's workspaces, as the server last listed them.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/share/share_folder.h"
#include "platform/file_writes.h"

namespace dovrik::computer::share {

// Keeps each listed workspace's `id` and `name` (elements without both as texts are left out) and writes
// the compact file whole, only when its bytes change; either way the list counts as confirmed now. A failure
// leaves the old file; nothing is reported.
void write_workspaces_file(platform::FileWrites& writes, ShareFolder& share, const base::Json& workspaces);

// The name of the workspace `id` for a report; the id itself when workspaces.json does not name it.
std::string read_workspaces_file(const std::filesystem::path& share_folder, std::string_view id);

// The `id` of the first listed workspace, where shared files go; empty when there is none to read.
std::string first_workspace_id(const std::filesystem::path& share_folder);

}  // namespace dovrik::computer::share
