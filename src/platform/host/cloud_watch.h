#pragma once
// Changes below a cloud folder, seen in its backing folder: whatever reaches the folder through the mount or
// from the service itself lands there.
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/cloud_files.h"

namespace dovrik::platform::host {

std::expected<std::unique_ptr<FolderWatch>, CloudFailure> watch_backing(const std::filesystem::path& backing);

}  // namespace dovrik::platform::host
