#pragma once
// Everything under a folder, to show that an act changed nothing on the disk.
#include <filesystem>
#include <map>
#include <string>

namespace dovrik::testing {

// Relative path → "folder", "link to …" or the file's content; hidden items included.
std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root);

}  // namespace dovrik::testing
